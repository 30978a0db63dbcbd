#include "support/e2e/program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int number) : number(number) {}
    Descriptor(Descriptor&& other) noexcept : number(std::exchange(other.number, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(number, other.number);
        return *this;
    }
    ~Descriptor() { close(); }

    int get() const { return number; }
    bool isOpen() const { return number >= 0; }
    void close() {
        if (number >= 0) {
            ::close(number);
            number = -1;
        }
    }

private:
    int number = -1;
};

// Both ends close on exec; the spawn's dup2 gives the child its own copies without the flag.
struct Pipe {
    Descriptor readEnd;
    Descriptor writeEnd;
};

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for the program");
    }
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

void setNonBlocking(int descriptor) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

// The environment a web server gives a POST: ours, less any CONTENT_LENGTH and formletter's
// own settings (FORMLETTER_*: a test sets those itself), plus the request's variables and the
// test's extras.
std::vector<std::string> environmentFor(const ProgramRequest& request) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.rfind("CONTENT_LENGTH=", 0) != 0 && text.rfind("FORMLETTER_", 0) != 0) {
            entries.emplace_back(text);
        }
    }
    entries.emplace_back("GATEWAY_INTERFACE=CGI/1.1");
    entries.emplace_back("REQUEST_METHOD=POST");
    entries.emplace_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    // Keeps wine's own notes off standard error when the program runs under it.
    if (std::getenv("WINEDEBUG") == nullptr) {
        entries.emplace_back("WINEDEBUG=-all");
    }
    if (request.contentLength) {
        entries.push_back("CONTENT_LENGTH=" + *request.contentLength);
    }
    // A program finds the first entry of a name, so a test's own replaces the one before it.
    for (const auto& [name, value] : request.environment) {
        // Named in the capture: clang before 16 cannot capture a structured binding itself.
        std::erase_if(entries, [&name = name](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                   entry[name.size()] == '=';
        });
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void ignoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

// posix_spawn, unlike fork, is safe while other threads (the scripted peer) run.
pid_t spawn(std::vector<std::string> command, std::vector<std::string> environment,
            const Pipe& input, const Pipe& output, const Pipe& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.readEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.writeEnd.get(), STDERR_FILENO);
    // Nothing else of ours: an inherited listening socket (the scripted peer's) would outlive
    // the run in whatever the program leaves behind, and hold its port.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    // A group of its own, so that a time-out ends everything it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv = pointersTo(command);
    std::vector<char*> envp = pointersTo(environment);
    pid_t child = -1;
    const int failure =
        ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " +
                                 std::strerror(failure));
    }
    return child;
}

// Reads what is there; false once the pipe is at its end or failed.
// True once the program has ended; it stays unreaped.
bool hasExited(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
}

bool drain(int descriptor, std::string& into) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && errno == EAGAIN;
    }
}

void record(int status, ProgramRun& run) {
    if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.killedBySignal = true;
        run.signal = WTERMSIG(status);
    }
}

// Runs a helper command quietly and waits for it; its failure does not matter.
void runQuietly(std::vector<std::string> command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = pointersTo(command);
    pid_t helper = -1;
    if (::posix_spawnp(&helper, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void stopWineServer() {
    runQuietly({"wineserver", "-k"});
    runQuietly({"wineserver", "-w"});
}

// Under wine the program's sockets belong to the wine server, in the network namespace that
// server was started in, and the server outlives the program by design. So a test process
// (one namespace) first stops any server left from elsewhere, and stops its own at exit.
void prepareLauncher(const std::vector<std::string>& command) {
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    const std::string& launcher = command.front();
    const std::size_t slash = launcher.rfind('/');
    if (launcher.substr(slash == std::string::npos ? 0 : slash + 1) == "wine") {
        stopWineServer();
        std::atexit(stopWineServer);
    }
}

}  // namespace

ProgramRequest ProgramRequest::posting(std::string body) {
    ProgramRequest request;
    request.contentLength = std::to_string(body.size());
    request.body = std::move(body);
    return request;
}

ProgramRequest ProgramRequest::commandLine(const std::vector<std::string>& arguments) {
    ProgramRequest request;
    request.program = "/usr/bin/env";
    request.arguments = {"-u", "GATEWAY_INTERFACE", "-u", "REQUEST_METHOD"};
    for (const std::string& part : programCommand()) {
        request.arguments.push_back(part);
    }
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    return request;
}

std::vector<std::string> programCommand() {
    std::vector<std::string> command;
    if (const char* chosen = std::getenv("FORMLETTER_PROGRAM"); chosen != nullptr && *chosen) {
        std::istringstream words(chosen);
        for (std::string word; words >> word;) {
            command.push_back(word);
        }
    }
    if (command.empty()) {
        command.emplace_back(FORMLETTER_PROGRAM_PATH);
    }
    return command;
}

ProgramRun runProgram(const ProgramRequest& request) {
    ignoreBrokenPipes();
    std::vector<std::string> command =
        request.program ? std::vector<std::string>{*request.program} : programCommand();
    prepareLauncher(command);
    command.insert(command.end(), request.arguments.begin(), request.arguments.end());

    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe errors = makePipe();
    const pid_t child = spawn(command, environmentFor(request), input, output, errors);
    input.readEnd.close();
    output.writeEnd.close();
    errors.writeEnd.close();
    Descriptor& toProgram = input.writeEnd;
    Descriptor& fromProgram = output.readEnd;
    Descriptor& errorsFromProgram = errors.readEnd;
    if (request.closeOutputEarly) {
        fromProgram.close();
    }
    for (const Descriptor* end : {&toProgram, &fromProgram, &errorsFromProgram}) {
        if (end->isOpen()) {
            setNonBlocking(end->get());
        }
    }

    ProgramRun run;
    std::size_t written = 0;
    auto inputDone = [&] { return written == request.body.size() && !request.holdInputOpen; };
    if (inputDone()) {
        toProgram.close();
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(request.timeLimitMs);
    // The program is reaped only at the end, so that its process group id stays its own
    // until the group has been signalled.
    bool killed = false;
    while (!hasExited(child)) {
        if (Clock::now() >= deadline) {
            ::kill(-child, SIGKILL);
            run.timedOut = true;
            killed = true;
            break;
        }
        if (request.killWhen && request.killWhen()) {
            ::kill(-child, SIGKILL);
            killed = true;
            break;
        }
        pollfd watched[3];
        nfds_t count = 0;
        if (toProgram.isOpen() && written < request.body.size()) {
            watched[count++] = {toProgram.get(), POLLOUT, 0};
        }
        for (const Descriptor* end : {&fromProgram, &errorsFromProgram}) {
            if (end->isOpen()) {
                watched[count++] = {end->get(), POLLIN, 0};
            }
        }
        // Short slices: the loop also notices the exit of a program that keeps no pipe open.
        ::poll(watched, count, 20);
        if (toProgram.isOpen() && written < request.body.size()) {
            const ssize_t sent = ::write(toProgram.get(), request.body.data() + written,
                                         request.body.size() - written);
            if (sent > 0) {
                written += static_cast<std::size_t>(sent);
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                toProgram.close();  // it stopped reading, as a web server would see it
            }
            if (inputDone()) {
                toProgram.close();
            }
        }
        if (fromProgram.isOpen() && !drain(fromProgram.get(), run.output)) {
            fromProgram.close();
        }
        if (errorsFromProgram.isOpen() && !drain(errorsFromProgram.get(), run.errorOutput)) {
            errorsFromProgram.close();
        }
    }
    // Whatever it wrote before it ended is still in the pipes.
    if (fromProgram.isOpen()) {
        drain(fromProgram.get(), run.output);
    }
    if (errorsFromProgram.isOpen()) {
        drain(errorsFromProgram.get(), run.errorOutput);
    }
    // Helpers that it started (wine's server, say) are asked to go: nothing of the run stays.
    if (!killed) {
        ::kill(-child, SIGTERM);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    record(status, run);
    return run;
}

std::vector<ProgramRun> runProgramsAtOnce(const std::vector<ProgramRequest>& requests) {
    std::vector<ProgramRun> runs(requests.size());
    std::vector<std::thread> threads;
    threads.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        threads.emplace_back([&runs, &requests, i] { runs[i] = runProgram(requests[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return runs;
}
