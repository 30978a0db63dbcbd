// Runs the built formletter the way a web server runs a CGI program: the request's environment,
// the form body on standard input, standard output and the exit status captured.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One run of the program, as a web server would start it. The program inherits the test's
// environment, less CONTENT_LENGTH and every FORMLETTER_* variable, plus the CGI variables of
// a POST (GATEWAY_INTERFACE, REQUEST_METHOD, CONTENT_TYPE).
struct ProgramRequest {
    // The CONTENT_LENGTH text; absent leaves the variable out of the environment.
    std::optional<std::string> contentLength;
    // Written to standard input, which is then closed (unless holdInputOpen).
    std::string body;
    // Set in the program's environment after the CGI variables, so they may replace them.
    std::vector<std::pair<std::string, std::string>> environment;
    // Appended to the command line.
    std::vector<std::string> arguments;
    // The run is killed once this has passed; the result then says timedOut.
    int timeLimitMs = 20000;
    // Closes our end of standard output before the program writes, as a web server that
    // hangs up early does: the program's writes then fail with a broken pipe.
    bool closeOutputEarly = false;
    // Keeps standard input open, without end of file, until the program has exited.
    bool holdInputOpen = false;
    // Runs this program instead of programCommand(), for a test that needs another build.
    std::optional<std::string> program;
    // Asked every few milliseconds while the program runs; once it says true, the program's
    // process group is killed with SIGKILL, as a crash or an operator ends it, at the moment
    // the test chose (say, once a scripted peer has reached its stall). The result then says
    // killedBySignal, not timedOut.
    std::function<bool()> killWhen;

    // A POST of `body` with a CONTENT_LENGTH that matches it.
    static ProgramRequest posting(std::string body);
    // The program as a timer or a person runs it, with these arguments: none of the web
    // server's variables (through /usr/bin/env -u), so that it reads its command line.
    static ProgramRequest commandLine(const std::vector<std::string>& arguments);
};

struct ProgramRun {
    std::string output;       // standard output, byte for byte
    std::string errorOutput;  // standard error, byte for byte
    int exitStatus = -1;      // the status when the program exited, else -1
    bool killedBySignal = false;
    int signal = 0;  // the signal that ended it, when killedBySignal
    bool timedOut = false;
};

// The command that starts the program: FORMLETTER_PROGRAM split at spaces when that variable
// is set (for example "wine build-windows/formletter.exe"), else the program built with the
// tests.
std::vector<std::string> programCommand();

// Starts the program, feeds it, and waits until it has exited or the time limit has passed;
// at the limit its process group is killed. Returns only once the program has been reaped,
// and ends whatever else it left in its process group. Under wine, the first run of a test
// process stops any wine server already running for the prefix, and the process stops its
// own at exit: a server started in another network namespace would put the program's sockets
// there. Tests run one at a time then, or each with its own WINEPREFIX. Raises std::runtime_error
// when it cannot be started. SIGPIPE is ignored in the calling process from the first call on, so
// that a program that stops reading its input cannot kill the test; the program itself
// starts with SIGPIPE at its default.
ProgramRun runProgram(const ProgramRequest& request);

// Runs every request at once, each from a thread of its own, and gives their runs in the
// requests' order once all have ended: for the races between requests.
std::vector<ProgramRun> runProgramsAtOnce(const std::vector<ProgramRequest>& requests);
