// The built program with a spool: which failures keep the mail and answer the visitor as for a
// mailed form, which give today's error and keep nothing, and the delivery command that
// sends what waits, run as a timer runs it, outside any web server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "delivery/spool.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const FormFields form = {{"SMTP", "127.0.0.1"},           {"To", "owner@example.org"},
                         {"From", "visitor@example.net"}, {"Subject", "Hello"},
                         {"File", "/thanks.html"},        {"Message", "one\r\n.two"}};

const std::string redirect = "Location: /thanks.html\r\n\r\n";
const std::string refusedPage =
    errorPage("502 Bad Gateway", socketError("Connecting to just created socket."));

// A spool folder of its own, with the settings that name it.
struct SpoolFolder {
    TempFolder folder;
    Environment settings(Environment more = {}) const {
        more.emplace_back("FORMLETTER_SPOOL", folder.path.string());
        more.emplace_back("FORMLETTER_LOG", "1");
        return more;
    }
    long in(const char* part) const {
        const auto where = folder.path / part;
        if (!std::filesystem::exists(where)) {
            return 0;
        }
        return static_cast<long>(std::distance(std::filesystem::directory_iterator(where),
                                               std::filesystem::directory_iterator()));
    }
    delivery::Spool spool() const { return delivery::Spool({.folder = folder.path.string()}); }
};

ProgramRun post(const Environment& settings, const char* accept = nullptr,
                std::vector<std::string> arguments = {}) {
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = settings;
    if (accept != nullptr) {
        request.environment.emplace_back("HTTP_ACCEPT", accept);
    }
    request.arguments = std::move(arguments);
    return runProgram(request);
}

// The program as a timer or a person runs it: no web server's variables.
ProgramRequest commandRequest(const Environment& settings,
                              const std::vector<std::string>& arguments) {
    ProgramRequest request = ProgramRequest::commandLine(arguments);
    request.environment = settings;
    return request;
}

ProgramRun command(const Environment& settings, const std::vector<std::string>& arguments) {
    return runProgram(commandRequest(settings, arguments));
}

// A record due now, as the spool would hold it after a first try `ageSeconds` ago.
void spoolDue(const SpoolFolder& spool, std::int64_t ageSeconds, const std::string& body) {
    for (const char* part : {"tmp", "new", "cur", "failed"}) {
        std::filesystem::create_directory(spool.folder.path / part);
    }
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const delivery::SpoolRecord record{
        .server = "127.0.0.1:25",
        .firstTry = now - ageSeconds,
        .nextTry = now,
        .tries = 1,
        .lastReason = "first failure",
        .message = mail::Message(
            "visitor@example.net", {"owner@example.org"},
            {"Date: Fri, 1 Jan 2027 22:16 +0000\r\n",
             "Message-ID: <due." + std::to_string(ageSeconds) + "@forms.example.org>\r\n",
             "Subject: due\r\n"},
            body)};
    ASSERT_EQ(spool.spool().keep(record), "");
}

// Whether wine runs the program: its wine server, not the program, opens the program's files,
// in the mount namespace and with the blocking of its own.
bool underWine() {
    const std::string launcher = programCommand().front();
    return launcher.size() >= 4 && launcher.compare(launcher.size() - 4, 4, "wine") == 0;
}

// A tmpfs of `size` over `folder`, in a mount namespace of its own that a sleeping process
// holds (unshare -m, as root): nothing of it reaches the machine's mounts, and it goes with
// the process. Programs run through enter() see it; the test reads it through seen().
class PrivateTmpfs {
public:
    PrivateTmpfs(const std::filesystem::path& folder, const std::string& size) {
        const std::string ready = (marks.path / "mounted").string();
        std::vector<std::string> command = {
            "unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "sh",
            "-ec",
            "mount -t tmpfs -o size=\"$1\",mode=0700 tmpfs \"$0\"; : > \"$2\"; exec sleep 300",
            folder.string(),
            size,
            ready};
        std::vector<char*> argv;
        for (std::string& word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawnp(&holder, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start unshare");
        }
        // Bounded: a namespace that cannot be made leaves the test failing, not waiting.
        for (int wait = 0; wait < 500 && !std::filesystem::exists(ready); ++wait) {
            ::usleep(10000);
        }
        if (!std::filesystem::exists(ready)) {
            throw std::runtime_error("the private tmpfs was not mounted");
        }
    }
    ~PrivateTmpfs() {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    // The request, run inside the namespace.
    ProgramRequest enter(ProgramRequest request) const {
        request.program = "nsenter";
        std::vector<std::string> arguments = {"--mount=/proc/" + std::to_string(holder) + "/ns/mnt",
                                              "--"};
        for (const std::string& part : programCommand()) {
            arguments.push_back(part);
        }
        arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
        request.arguments = std::move(arguments);
        return request;
    }
    // `path` as the namespace has it.
    std::filesystem::path seen(const std::filesystem::path& path) const {
        return std::filesystem::path("/proc/" + std::to_string(holder) + "/root") /
               path.relative_path();
    }

private:
    TempFolder marks;
    pid_t holder = -1;
};

}  // namespace

TEST(SpoolEndToEnd, AServerThatIsDownGetsEachFormQueuedAndTheVisitorTheSuccessAnswer) {
    SpoolFolder spool;
    const ProgramRun browser = post(spool.settings());
    EXPECT_EQ(browser.output, redirect);
    EXPECT_EQ(browser.exitStatus, 0);
    const ProgramRun script = post(spool.settings(), "application/json");
    EXPECT_EQ(script.output, "Content-Type: application/json\r\n\r\n{\"ok\":true,\"queued\":true}");
    EXPECT_EQ(spool.in("new"), 2);
    EXPECT_EQ(spool.in("tmp"), 0);
    // The line names the mail as the spool keeps it, and the first failure's reason.
    const std::vector<std::string> waiting = spool.spool().waiting();
    ASSERT_EQ(waiting.size(), 2U);
    for (const std::string& name : waiting) {
        const delivery::SpoolRecord record = delivery::Spool::read(spool.spool().waitingPath(name));
        const std::string id(record.message.messageId());
        const std::string& log = browser.errorOutput.find(id) != std::string::npos
                                     ? browser.errorOutput
                                     : script.errorOutput;
        EXPECT_NE(log.find(" queued for 127.0.0.1:25 after: A Socket error happened: "
                           "Connecting to just created socket. (127.0.0.1 port 25: refused)\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(id), std::string::npos) << log;
        EXPECT_EQ(record.server, "127.0.0.1:25");
        EXPECT_EQ(record.tries, 1U);
    }
}

TEST(SpoolEndToEnd, A4xxAtAnyStepIsQueuedAndA5xxGetsTodaysErrorAndKeepsNothing) {
    const std::string& hangUp = PeerScript::hangUpAnswer;
    const struct {
        const char* what;
        std::vector<std::string> answers;
        bool queued;
        std::string page;  // when not queued
    } cases[] = {
        {"a 421 greeting", {"421 4.3.2 try later\r\n", hangUp}, true, ""},
        {"a 450 at RCPT",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "450 4.2.0 greylisted\r\n", "221 bye\r\n"},
         true,
         ""},
        {"a 550 at RCPT",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "550 5.1.1 no such user\r\n", "221 bye\r\n"},
         false,
         errorPage("502 Bad Gateway", waitingFor("250"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpoolFolder spool;
        ScriptedPeer peer(PeerScript::answering(c.answers), 25);
        const ProgramRun run = post(spool.settings());
        EXPECT_EQ(run.output, c.queued ? redirect : c.page);
        EXPECT_EQ(run.exitStatus, c.queued ? 0 : 1);
        EXPECT_EQ(spool.in("new"), c.queued ? 1 : 0);
        EXPECT_EQ(spool.in("tmp"), 0);
        EXPECT_EQ(run.errorOutput.find("queued") != std::string::npos, c.queued) << run.errorOutput;
    }
}

// With a spool the mail is finished first: a form without "To" is refused before any server
// hears of it, with the page it always had.
TEST(SpoolEndToEnd, AFormWithoutToIsRefusedBeforeAnyConnection) {
    SpoolFolder spool;
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    ProgramRequest request = ProgramRequest::posting(formBody(withField(form, "To", std::nullopt)));
    request.environment = spool.settings();
    const ProgramRun run = runProgram(request);
    EXPECT_EQ(run.output,
              errorPage("400 Bad Request", cgiError("Argument named To doesn't exist.")));
    EXPECT_FALSE(peer.wasConnected());
    EXPECT_EQ(spool.in("new"), 0);
}

TEST(SpoolEndToEnd, AFullSpoolGivesTodaysErrorAndTheLogSaysWhyWithNothingHalfKept) {
    SpoolFolder spool;
    const Environment settings = spool.settings({{"FORMLETTER_SPOOL_MAX", "2"}});
    ASSERT_EQ(post(settings).output, redirect);
    ASSERT_EQ(post(settings).output, redirect);
    const ProgramRun third = post(settings);
    EXPECT_EQ(third.output, refusedPage);
    EXPECT_EQ(third.exitStatus, 1);
    EXPECT_NE(third.errorOutput.find("(127.0.0.1 port 25: refused; not queued: the spool is full: "
                                     "it holds 2 messages, FORMLETTER_SPOOL_MAX 2)\n"),
              std::string::npos)
        << third.errorOutput;
    EXPECT_EQ(spool.in("new"), 2);
    EXPECT_EQ(spool.in("tmp"), 0);
}

// A disk that fills: a few hundred KiB of tmpfs as the spool, the server down. Each visitor
// is answered queued while the mail's file could be written, and with today's error once it
// could not; the spool then holds only whole mails, each read back as the spool wrote it.
TEST(SpoolEndToEnd, ASpoolOnAFullDiskGivesTodaysErrorAndKeepsOnlyWholeMails) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace of its own needs root";
    }
    if (underWine()) {
        GTEST_SKIP() << "the wine server writes the program's files outside the namespace";
    }
    SpoolFolder spool;
    const PrivateTmpfs disk(spool.folder.path, "256k");
    // Some KB a mail, so that the disk fills within a few dozen posts.
    std::string words;
    while (words.size() < 6000) {
        words += "lorem ipsum ";
    }
    const FormFields large = withField(form, "Message", words);
    int queued = 0;
    int refused = 0;
    for (int post = 0; post < 200 && refused < 3; ++post) {
        ProgramRequest request = ProgramRequest::posting(formBody(large));
        request.environment = spool.settings();
        const ProgramRun run = runProgram(disk.enter(request));
        if (run.output == redirect) {
            ASSERT_EQ(refused, 0) << "queued after the disk was full";
            ++queued;
            continue;
        }
        ++refused;
        EXPECT_EQ(run.output, refusedPage);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(
            run.errorOutput.find("(127.0.0.1 port 25: refused; not queued: the spool's file "),
            std::string::npos)
            << run.errorOutput;
    }
    ASSERT_EQ(refused, 3) << "the disk never filled";
    EXPECT_GT(queued, 0);
    const auto entries = [&](const char* part) {
        std::vector<std::filesystem::path> found;
        for (const auto& entry :
             std::filesystem::directory_iterator(disk.seen(spool.folder.path / part))) {
            found.push_back(entry.path());
        }
        return found;
    };
    EXPECT_TRUE(entries("tmp").empty());
    const std::vector<std::filesystem::path> kept = entries("new");
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(queued));
    for (const std::filesystem::path& file : kept) {
        // The record, and in it the message as mail::parseSerialized reads it back.
        const delivery::SpoolRecord record = delivery::Spool::read(file.string());
        EXPECT_EQ(record.server, "127.0.0.1:25");
        EXPECT_FALSE(record.message.messageId().empty());
        EXPECT_GT(record.message.content().size(), words.size());
    }
    // Nothing of the disk is on the machine's own folder.
    EXPECT_EQ(spool.in("new"), 0);
}

TEST(SpoolEndToEnd, WithoutASpoolSettingTheFailureIsTodaysAndNoFolderIsTouched) {
    SpoolFolder spool;
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    const ProgramRun run = runProgram(request);
    EXPECT_EQ(run.output, refusedPage);
    EXPECT_EQ(spool.folder.entries(), 0);
}

TEST(SpoolEndToEnd, UnderAWebServerEveryArgumentIsIgnored) {
    SpoolFolder spool;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--deliver", "--env", "/etc/passwd"},
          std::vector<std::string>{"--help"}, std::vector<std::string>{"--bogus"}}) {
        SCOPED_TRACE(arguments[0]);
        const ProgramRun run = post(spool.settings(), nullptr, arguments);
        EXPECT_EQ(run.output, redirect);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.errorOutput.find("usage"), std::string::npos);
    }
    EXPECT_EQ(spool.in("new"), 3);
}

TEST(DeliverCommand, SendsEachWaitingMailOnceByteForByteAndEmptiesTheSpool) {
    SpoolFolder spool;
    ASSERT_EQ(post(spool.settings()).output, redirect);
    ASSERT_EQ(post(spool.settings(), "application/json").exitStatus, 0);
    std::vector<std::string> expected;
    for (const std::string& name : spool.spool().waiting()) {
        delivery::SpoolRecord record = delivery::Spool::read(spool.spool().waitingPath(name));
        expected.push_back(record.message.content());
        // Due now, not a minute after the post.
        record.nextTry = 0;
        std::filesystem::remove(spool.spool().waitingPath(name));
        ASSERT_EQ(spool.spool().keep(record), "");
    }
    MailServer server;
    const ProgramRun run = command(spool.settings(), {"--deliver"});
    EXPECT_EQ(run.exitStatus, 0) << run.errorOutput;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
    EXPECT_EQ(run.output.find("delivered <"), 0U) << run.output;
    std::vector<std::string> received = server.messages();
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(spool.in("new") + spool.in("cur") + spool.in("tmp") + spool.in("failed"), 0);
    const ProgramRun again = command(spool.settings(), {"--deliver"});
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(server.messages().size(), 2U);
}

TEST(DeliverCommand, A4xxWaitsLongerA5xxOrAnOldMailGoesToFailedAndEachSaysSo) {
    constexpr std::int64_t sixDays = 6 * 86400;
    const struct {
        const char* what;
        std::int64_t age;
        std::vector<std::string> answers;  // none: nothing listens
        const char* line;
        const char* folder;
        std::uint64_t tries;
    } cases[] = {
        {"a 451 at MAIL",
         60,
         {"220 ready\r\n", "250 hi\r\n", "451 4.3.0 later\r\n", "221 bye\r\n"},
         "deferred <due.60@forms.example.org>: A SMTP error happened: Error waiting for a 250 "
         "response from the SMTP server. (server said: 451 4.3.0 later); next try in 2 min\n",
         "new",
         2},
        {"a 554 greeting",
         60,
         {"554 5.7.1 not you\r\n", PeerScript::hangUpAnswer},
         "failed <due.60@forms.example.org>: refused: A SMTP error happened: Error waiting for "
         "a 220 response from the SMTP server. (server said: 554 5.7.1 not you); moved to "
         "failed/\n",
         "failed",
         2},
        {"six days old, the server down",
         sixDays,
         {},
         "failed <due.518400@forms.example.org>: expired after 5 days: A Socket error happened: "
         "Connecting to just created socket. (127.0.0.1 port 25: refused); moved to failed/\n",
         "failed",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpoolFolder spool;
        spoolDue(spool, c.age, "Hello\r\n");
        std::unique_ptr<ScriptedPeer> peer;
        if (!c.answers.empty()) {
            peer = std::make_unique<ScriptedPeer>(PeerScript::answering(c.answers), 25);
        }
        const ProgramRun run = command(spool.settings(), {"--deliver"});
        EXPECT_EQ(run.exitStatus, 75);
        EXPECT_EQ(run.output, c.line);
        EXPECT_EQ(spool.in(c.folder), 1);
        EXPECT_EQ(spool.in("cur"), 0);
        EXPECT_EQ(std::string(c.folder) == "failed",
                  run.errorOutput.find("moved to failed/") != std::string::npos)
            << run.errorOutput;
        const ProgramRun list = command(spool.settings(), {"--deliver", "--list"});
        EXPECT_EQ(list.exitStatus, 0);
        EXPECT_NE(
            list.output.find("  tries " + std::to_string(c.tries) + "  " + c.folder + "  last: "),
            std::string::npos)
            << list.output;
    }
}

// A run killed while the data goes leaves its claim whole in cur/, where the next run finds it
// once the claim is old (delivery/spool.hpp); nothing is removed before the server's 250.
TEST(DeliverCommand, ARunKilledInsideTheDataLeavesTheWholeMailClaimed) {
    SpoolFolder spool;
    spoolDue(spool, 60, "Hello\r\n");
    const std::string name = spool.spool().waiting()[0];
    const delivery::SpoolRecord before = delivery::Spool::read(spool.spool().waitingPath(name));
    // Silent after the data: the run waits for the 250 until it is killed.
    ScriptedPeer peer(
        PeerScript::answering({"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n",
                               "354 go\r\n", PeerScript::silenceAnswer}),
        25);
    ProgramRequest request = commandRequest(spool.settings(), {"--deliver"});
    request.timeLimitMs = 2000;  // killed then, its reply limit far off
    const ProgramRun run = runProgram(request);
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(spool.in("new"), 0);
    ASSERT_EQ(spool.in("cur"), 1);
    for (const auto& entry : std::filesystem::directory_iterator(spool.folder.path / "cur")) {
        EXPECT_TRUE(entry.path().filename().string().starts_with(name + "_"));
        EXPECT_EQ(delivery::Spool::read(entry.path().string()).message, before.message);
    }
}

// The delivery command killed (SIGKILL) at each step of one mail, then, an hour on, a second
// run against a server that takes everything: nothing is lost, the spool is left empty, and
// the mail arrives once, twice only in the one window that deployment.md names (the data's
// final dot sent, the 250 not yet read), where the first server may have kept it too.
TEST(DeliverCommand, ARunKilledAtEachStepLosesNothingAndSendsTwiceOnlyAfterTheDot) {
    // Past what loopback's buffers hold, so that a peer that stops reading stops the data.
    std::string large;
    for (const std::string line(78, 'x'); large.size() < 48U * 1024 * 1024;) {
        large += line + "\r\n";
    }
    const auto greeted = [] {
        PeerScript script;
        script.reply("220 ready\r\n").awaitLine().reply("250 hi\r\n");
        script.awaitLine().reply("250 ok\r\n").awaitLine().reply("250 ok\r\n");
        return script;
    };
    const struct {
        const char* step;
        PeerScript first;       // the server of the killed run, which stalls at the step
        bool settingsFromFifo;  // killed while it reads its settings, before any claim
        const std::string* body;
        bool firstHasIt;  // the first server read the whole data: it may have kept the mail
    } cases[] = {
        {"before the claim", PeerScript().stall(), true, nullptr, false},
        {"after the claim, before the greeting", PeerScript().stall(), false, nullptr, false},
        {"inside the data", greeted().awaitLine().reply("354 go\r\n").awaitLine().stall(), false,
         &large, false},
        {"after the final dot", greeted().awaitLine().reply("354 go\r\n").awaitMessage().stall(),
         false, nullptr, true},
        // It waits for the QUIT, which follows the 250 once the run has removed the mail.
        {"after the 250",
         greeted()
             .awaitLine()
             .reply("354 go\r\n")
             .awaitMessage()
             .reply("250 queued\r\n")
             .awaitLine()
             .stall(),
         false, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        if (c.settingsFromFifo && underWine()) {
            continue;  // the wine server, not the run, would wait in the open
        }
        SpoolFolder spool;
        TempFolder files;
        spoolDue(spool, 60, c.body != nullptr ? *c.body : "Hello\r\n");
        const std::string name = spool.spool().waiting()[0];
        const std::string sent =
            delivery::Spool::read(spool.spool().waitingPath(name)).message.content();
        {
            ScriptedPeer peer(c.first, 25);
            ProgramRequest request = commandRequest(spool.settings(), {"--deliver"});
            // A settings file that no one writes: the run waits in its open until killed.
            const std::string fifo = (files.path / "settings.env").string();
            int writer = -1;
            if (c.settingsFromFifo) {
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                request.arguments.insert(request.arguments.end(), {"--env", fifo});
                // Open for writing once the run has it open for reading, and kept open, so
                // that the run reads no end of file.
                request.killWhen = [&] {
                    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                    return writer >= 0;
                };
            } else {
                request.killWhen = [&] { return peer.stalling(); };
            }
            const ProgramRun run = runProgram(request);
            if (writer >= 0) {
                ::close(writer);
            }
            ASSERT_TRUE(run.killedBySignal) << run.errorOutput;
            EXPECT_EQ(run.signal, SIGKILL);
            EXPECT_EQ(spool.in("tmp"), 0);
            EXPECT_EQ(spool.in("new") + spool.in("cur"),
                      c.step == std::string("after the 250") ? 0 : 1);
        }
        // An hour on: each claim in cur/ is as old as a dead run's.
        for (const auto& entry : std::filesystem::directory_iterator(spool.folder.path / "cur")) {
            const std::string claimed = entry.path().filename().string();
            const std::size_t mark = claimed.rfind('_');
            const std::int64_t at = std::stoll(claimed.substr(mark + 1));
            std::filesystem::rename(
                entry.path(), entry.path().parent_path() /
                                  (claimed.substr(0, mark + 1) +
                                   std::to_string(at - delivery::Spool::STALE_CLAIM_SECONDS)));
        }
        ScriptedPeer accepting(PeerScript::acceptingEverything(), 25);
        const ProgramRun again = command(spool.settings(), {"--deliver"});
        EXPECT_EQ(again.exitStatus, 0) << again.errorOutput;
        const bool secondHasIt = c.step != std::string("after the 250");
        EXPECT_EQ(again.output.starts_with("delivered <due.60@forms.example.org>"), secondHasIt)
            << again.output;
        if (secondHasIt) {
            EXPECT_NE(accepting.received().find(sent), std::string::npos) << "the mail, whole";
        } else {
            EXPECT_FALSE(accepting.wasConnected());
        }
        const int deliveries = (c.firstHasIt ? 1 : 0) + (secondHasIt ? 1 : 0);
        EXPECT_EQ(deliveries, c.step == std::string("after the final dot") ? 2 : 1);
        EXPECT_EQ(spool.in("new") + spool.in("cur") + spool.in("tmp") + spool.in("failed"), 0);
    }
}

TEST(DeliverCommand, AMailWhoseTimeHasNotComeIsLeftAloneAndTheRunSucceeds) {
    SpoolFolder spool;
    ASSERT_EQ(post(spool.settings()).output, redirect);
    MailServer server;
    const ProgramRun run = command(spool.settings(), {"--deliver"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(server.messages().empty());
    EXPECT_EQ(spool.in("new"), 1);
}

TEST(DeliverCommand, EachKindOfCommandLineEndsWithItsCode) {
    SpoolFolder spool;
    TempFolder files;
    const std::string envFile = (files.path / "formletter.env").string();
    {
        std::ofstream out(envFile);
        out << "# the web server's settings\nFORMLETTER_SPOOL=" << spool.folder.path.string()
            << "\n";
    }
    const struct {
        const char* what;
        Environment settings;
        std::vector<std::string> arguments;
        int code;
        const char* printed;  // the start of standard output
        const char* logged;   // a part of standard error
    } cases[] = {
        {"help", {}, {"--help"}, 0, "usage: formletter --deliver [--list] [--env FILE]\n", ""},
        {"an unknown option",
         {},
         {"--deliver", "--bogus"},
         64,
         "",
         "formletter: unknown option: --bogus\nusage: formletter --deliver [--list] [--env "
         "FILE]\n"},
        {"no --deliver", {}, {"--list"}, 64, "", "usage: "},
        {"--env without its file", {}, {"--deliver", "--env"}, 64, "", "usage: "},
        {"no spool", {}, {"--deliver"}, 1, "", "FORMLETTER_SPOOL"},
        {"a count that is no number",
         spool.settings({{"FORMLETTER_SPOOL_MAX", "many"}}),
         {"--deliver"},
         1,
         "",
         "FORMLETTER_SPOOL_MAX: \"many\""},
        {"a spool that is no folder",
         {{"FORMLETTER_SPOOL", "/nonexistent/spool"}},
         {"--deliver"},
         1,
         "",
         "FORMLETTER_SPOOL: \"/nonexistent/spool\" is not a folder"},
        {"a name that is no setting",
         spool.settings({{"FORMLETTER_SPOOL_DAY", "3"}}),
         {"--deliver"},
         1,
         "",
         "FORMLETTER_SPOOL_DAY is not a setting; did you mean FORMLETTER_SPOOL_DAYS?"},
        {"the settings from a file", {}, {"--deliver", "--env", envFile}, 0, "", ""},
        {"a settings file that is not there",
         {},
         {"--deliver", "--env", envFile + ".missing"},
         1,
         "",
         "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = command(c.settings, c.arguments);
        EXPECT_EQ(run.exitStatus, c.code) << run.errorOutput;
        EXPECT_EQ(run.output.substr(0, std::string(c.printed).size()), c.printed);
        EXPECT_NE(run.errorOutput.find(c.logged), std::string::npos) << run.errorOutput;
    }
}

TEST(ArchiveEndToEnd, EveryMailedOrQueuedFormLeavesItsCopyAndTheRequestSweepsOldOnes) {
    TempFolder archive;
    SpoolFolder spool;
    const Environment settings = spool.settings(
        {{"FORMLETTER_ARCHIVE", archive.path.string()}, {"FORMLETTER_ARCHIVE_DAYS", "3"}});
    // Made ten days ago, as its name says.
    const auto old = std::to_string(std::time(nullptr) - 10 * 86400) + ".P1R0.formletter";
    ASSERT_EQ(post(settings).output, redirect);  // queued: nothing listens yet
    std::ofstream(archive.path / "new" / old);
    {
        MailServer server;
        ASSERT_EQ(post(settings).output, redirect);
        ASSERT_EQ(server.messages().size(), 1U);
    }
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(archive.path / "new")) {
        std::ifstream file(entry.path(), std::ios::binary);
        copies.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(copies.size(), 2U) << "the old copy is gone, the two new ones are there";
    const std::vector<std::string> waiting = spool.spool().waiting();
    ASSERT_EQ(waiting.size(), 1U);
    const std::string queued =
        delivery::Spool::read(spool.spool().waitingPath(waiting[0])).message.content();
    EXPECT_TRUE(copies[0] == queued || copies[1] == queued);
}

TEST(ArchiveEndToEnd, AnArchiveThatIsNoFolderIsASettingsError) {
    SpoolFolder spool;
    const ProgramRun run = post({{"FORMLETTER_ARCHIVE", "/nonexistent/archive"}});
    EXPECT_EQ(run.output, errorPage("500 Internal Server Error",
                                    cgiError("The operator settings are not valid.")));
    EXPECT_NE(run.errorOutput.find("FORMLETTER_ARCHIVE: \"/nonexistent/archive\" is not a folder"),
              std::string::npos)
        << run.errorOutput;
}
