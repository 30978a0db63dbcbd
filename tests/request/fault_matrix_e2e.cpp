// The built program against the scripted server on 127.0.0.1:25, with one fault at each point
// of the dialogue: the exact reply the web server got, the exit status, every byte the server
// saw (so whether QUIT was attempted), and that the program ended by itself within its limits.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/scripted_peer.hpp"

namespace {

// The points of the dialogue, in the order the program reaches them.
enum class Point { greeting, helo, mailFrom, rcptTo, data, endOfData, quit };
const Point allPoints[] = {Point::greeting, Point::helo,      Point::mailFrom, Point::rcptTo,
                           Point::data,     Point::endOfData, Point::quit};

enum class Fault { refusal, hangUp, splitByteByByte, garbage, multiLine };
const Fault allFaults[] = {Fault::refusal, Fault::hangUp, Fault::splitByteByByte, Fault::garbage,
                           Fault::multiLine};

struct PointTraits {
    const char* name;
    const char* code;        // the code the program awaits there
    const char* answer;      // what a willing server answers there
    std::string clientSays;  // what the program sends just before that answer
};

const FormFields form = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                         {"From", "from@example.org"}, {"Subject", "Fault"},
                         {"File", "/thanks.html"},     {"Note", ".a dot, then more"}};

const PointTraits& traitsOf(Point point) {
    static const PointTraits traits[] = {
        {"Greeting", "220", "220 ready\r\n", ""},
        {"Helo", "250", "250 hello\r\n", heloLine()},
        {"MailFrom", "250", "250 sender ok\r\n", "MAIL FROM: <from@example.org>\r\n"},
        {"RcptTo", "250", "250 recipient ok\r\n", "RCPT TO: <to@example.org>\r\n"},
        {"Data", "354", "354 go ahead\r\n", "DATA\r\n"},
        {"EndOfData", "250", "250 queued\r\n",
         hiddenDateLine + hiddenMessageIdLine +
             "To: to@example.org\r\nFrom: from@example.org\r\nSubject: Fault\r\n\r\n"
             "Note: .a dot, then more\r\n\r\n\r\n.\r\n"},
        {"Quit", "221", "221 bye\r\n", "QUIT\r\n"},
    };
    return traits[static_cast<int>(point)];
}

const char* nameOf(Fault fault) {
    switch (fault) {
        case Fault::refusal:
            return "Refusal";
        case Fault::hangUp:
            return "HangUp";
        case Fault::splitByteByByte:
            return "SplitByteByByte";
        case Fault::garbage:
            return "Garbage";
        case Fault::multiLine:
            return "MultiLine";
    }
    return "?";
}

// A reply split in transit or spread over several lines is still one reply.
bool isTolerated(Fault fault) {
    return fault == Fault::splitByteByByte || fault == Fault::multiLine;
}

// Binary bytes, a NUL among them, then a line end: no reply code at all.
const std::string garbage("\x16\x03\x01\x00\xff garbage\r\n", 15);

// What the server sends at the faulty point.
void addFault(PeerScript& script, Fault fault, const PointTraits& at) {
    const std::string answer = at.answer;
    switch (fault) {
        case Fault::refusal:
            script.reply("554 no\r\n");
            break;
        case Fault::hangUp:
            script.hangUp();
            break;
        case Fault::garbage:
            script.reply(garbage);
            break;
        case Fault::splitByteByByte: {
            std::vector<std::string> bytes;
            for (const char c : answer) {
                bytes.emplace_back(1, c);
            }
            script.replyInPieces(bytes, 2);
            break;
        }
        case Fault::multiLine: {
            const std::string code = at.code;
            script.replyInPieces({code + "-first line\r\n", code + "-second line\r\n", answer}, 20);
            break;
        }
    }
}

// The peer reads what the program says before its reply at `point`: nothing before the
// greeting, the message before the end of data's reply, one line before every other.
void awaitWhatComesAt(PeerScript& script, Point point) {
    if (point == Point::endOfData) {
        script.awaitMessage();
    } else if (point != Point::greeting) {
        script.awaitLine();
    }
}

// A willing server up to `faulty`, the fault there, then whatever the program still says.
PeerScript scriptFor(Point faulty, Fault fault) {
    PeerScript script;
    for (const Point point : allPoints) {
        awaitWhatComesAt(script, point);
        if (point != faulty) {
            script.reply(traitsOf(point).answer);
            continue;
        }
        addFault(script, fault, traitsOf(point));
        if (fault == Fault::hangUp) {
            return script;
        }
        if (!isTolerated(fault)) {
            // After a failed transaction the program still says goodbye; answer it.
            if (point != Point::quit) {
                script.awaitLine().reply("221 bye\r\n");
            }
            return script;
        }
    }
    return script;
}

// Everything the program sends up to the point's answer, `through` included.
std::string saidThrough(Point through) {
    std::string wire;
    for (const Point point : allPoints) {
        wire += traitsOf(point).clientSays;
        if (point == through) {
            break;
        }
    }
    return wire;
}

struct Expected {
    std::string reply;
    int exitStatus;
    std::string wire;
};

Expected expectedFor(Point point, Fault fault) {
    const std::string redirect = "Location: /thanks.html\r\n\r\n";
    if (isTolerated(fault)) {
        return {redirect, 0, saidThrough(Point::quit)};
    }
    const std::string text = waitingFor(traitsOf(point).code);
    const std::string page = errorPage("502 Bad Gateway", text);
    if (point == Point::quit) {
        // The mail is accepted and the redirect written, its status with it, before the
        // goodbye fails.
        return {redirect + pageAfterRedirect(text), 1, saidThrough(Point::quit)};
    }
    std::string wire = saidThrough(point);
    // A session that was never opened says no goodbye; an open one does, unless the server
    // has gone and cannot hear it.
    const bool sessionOpen = point != Point::greeting && point != Point::helo;
    if (sessionOpen && fault != Fault::hangUp) {
        wire += "QUIT\r\n";
    }
    return {page, 1, wire};
}

struct MatrixCase {
    Point point;
    Fault fault;
};

std::vector<MatrixCase> everyCase() {
    std::vector<MatrixCase> cases;
    for (const Point point : allPoints) {
        for (const Fault fault : allFaults) {
            cases.push_back({point, fault});
        }
    }
    return cases;
}

void PrintTo(const MatrixCase& matrixCase, std::ostream* out) {
    *out << traitsOf(matrixCase.point).name << nameOf(matrixCase.fault);
}

class FaultMatrix : public testing::TestWithParam<MatrixCase> {};

}  // namespace

TEST_P(FaultMatrix, GivesTheExactReplyStatusAndDialogue) {
    const auto [point, fault] = GetParam();
    ScriptedPeer peer(scriptFor(point, fault), 25);
    const ProgramRun run = runProgram(ProgramRequest::posting(formBody(form)));
    const Expected expected = expectedFor(point, fault);
    expectEndedByItself(run);
    EXPECT_EQ(run.output, expected.reply);
    EXPECT_EQ(run.exitStatus, expected.exitStatus);
    EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), expected.wire);
}

INSTANTIATE_TEST_SUITE_P(EachPointAndFault, FaultMatrix, testing::ValuesIn(everyCase()),
                         [](const testing::TestParamInfo<MatrixCase>& info) {
                             return std::string(traitsOf(info.param.point).name) +
                                    nameOf(info.param.fault);
                         });

// The one case that waits out the program's real reply limit: a server that connects and never
// greets. The page says the limit passed; nothing was sent, so there is no goodbye either.
TEST(FaultMatrixStall, AServerSilentPastTheFullReplyLimitGivesTheTimeoutPage) {
    PeerScript silent;
    silent.pause(63000).hangUp();
    ScriptedPeer peer(std::move(silent), 25);
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = {{"FORMLETTER_TIMEOUT", "3600"}};  // the reply's limit ends it
    request.timeLimitMs = 90000;
    const ProgramRun run = runProgram(request);
    expectEndedByItself(run);
    EXPECT_EQ(run.output, errorPage("504 Gateway Timeout", smtpTimeout));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(peer.received(), "");
}

namespace {

// A willing server up to `point`, where it reads what the program says and then stays silent
// for silentMs before it hangs up.
PeerScript silentAt(Point point, int silentMs) {
    PeerScript script;
    for (const Point each : allPoints) {
        awaitWhatComesAt(script, each);
        if (each == point) {
            break;
        }
        script.reply(traitsOf(each).answer);
    }
    script.pause(silentMs).hangUp();
    return script;
}

}  // namespace

// The mail was accepted and the redirect written; the program then waits at most 5 seconds for
// the 221, not the reply limit, since a web server may hold the visitor until it exits.
TEST(FaultMatrixStall, ASilentGoodbyeHoldsTheProgramAtMostFiveSeconds) {
    ScriptedPeer peer(silentAt(Point::quit, 10000), 25);
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.timeLimitMs = 20000;
    const ProgramRun run = runProgram(request);
    expectEndedByItself(run);
    EXPECT_EQ(run.output, "Location: /thanks.html\r\n\r\n" + pageAfterRedirect(smtpTimeout));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), saidThrough(Point::quit));
}

// Slow: waits out the program's real 60-second limit once (about a minute). A reply that never
// came is not followed by QUIT and a second wait of the same length.
TEST(FaultMatrixStall, ASilentReplyToTheMessageGivesTheTimeoutPageAfterOneLimitWithoutQuit) {
    ScriptedPeer peer(silentAt(Point::endOfData, 63000), 25);
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = {{"FORMLETTER_TIMEOUT", "3600"}};  // the reply's limit ends it
    request.timeLimitMs = 90000;
    const ProgramRun run = runProgram(request);
    expectEndedByItself(run);
    EXPECT_EQ(run.output, errorPage("504 Gateway Timeout", smtpTimeout));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), saidThrough(Point::endOfData));
}
