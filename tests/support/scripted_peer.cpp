/*
 * Plays a prepared conversation against one client on a thread of its own. The PeerScript methods
 * append steps; ScriptedPeer opens its listener, then starts a worker that accepts a client, goes
 * through the steps in order and closes the connection. What the client sent gathers in one
 * buffer, and a position in it marks how much earlier steps have used up. The test reads that
 * buffer and the plain flags only after joining the worker; the atomic flags are for use while it
 * still runs.
 */
#include "support/scripted_peer.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/peer_socket.hpp"
#include "support/tls/peer_tls.hpp"

PeerScript& PeerScript::reply(std::string bytes) {
    script.push_back({Step::Kind::reply, std::move(bytes)});
    return *this;
}

// The pause follows the last piece too: two pieces become reply, pause, reply, pause.
PeerScript& PeerScript::replyInPieces(std::vector<std::string> pieces, int pauseMs) {
    for (std::string& piece : pieces) {
        reply(std::move(piece));
        pause(pauseMs);
    }
    return *this;
}

PeerScript& PeerScript::awaitLine() {
    script.push_back({Step::Kind::awaitLine, {}});
    return *this;
}

PeerScript& PeerScript::awaitRequest() {
    script.push_back({Step::Kind::awaitRequest, {}});
    return *this;
}

PeerScript& PeerScript::awaitMessage() {
    return awaitMessageSlowly(64 * 1024, 0);
}

// After each read of at most chunk bytes that has not yet completed the message, the peer sleeps
// pauseMs, which makes it a slow receiver.
PeerScript& PeerScript::awaitMessageSlowly(int chunk, int pauseMs) {
    script.push_back({Step::Kind::awaitMessage, {}, pauseMs, chunk});
    return *this;
}

PeerScript& PeerScript::pause(int ms) {
    script.push_back({Step::Kind::pause, {}, ms});
    return *this;
}

PeerScript& PeerScript::hangUp() {
    script.push_back({Step::Kind::hangUp, {}});
    return *this;
}

// The step's bytes hold the certificate file here, not anything to send; the two zeros fill the
// unused pause and chunk.
PeerScript& PeerScript::startTLS(std::string certificateFile, std::string keyFile) {
    script.push_back({Step::Kind::startTLS, std::move(certificateFile), 0, 0, std::move(keyFile)});
    return *this;
}

PeerScript& PeerScript::stall() {
    script.push_back({Step::Kind::stall, {}});
    return *this;
}

// Kept beside the steps, so it takes no place in their order; an empty reply switches it off.
PeerScript& PeerScript::answerQuitAnywhere(std::string reply) {
    quitReply = std::move(reply);
    return *this;
}

PeerScript& PeerScript::acceptingTheMail() {
    return awaitLine()
        .reply("250 sender ok\r\n")
        .awaitLine()
        .reply("250 recipient ok\r\n")
        .awaitLine()
        .reply("354 go ahead\r\n")
        .awaitMessage()
        .reply("250 queued\r\n")
        .awaitLine()
        .reply("221 bye\r\n");
}

PeerScript PeerScript::acceptingEverything() {
    PeerScript script;
    script.reply("220 peer ready\r\n").awaitLine().reply("250 hello\r\n").acceptingTheMail();
    return script;
}

// Puts a wait before each answer but the first, as the server speaks first. "220 hi", "354 go",
// "250 ok" becomes reply, awaitLine, reply, awaitMessage, reply.
PeerScript PeerScript::answering(const std::vector<std::string>& answers) {
    PeerScript script;
    bool messageNext = false;
    for (std::size_t step = 0; step < answers.size(); ++step) {
        if (messageNext) {
            script.awaitMessage();
        } else if (step > 0) {
            script.awaitLine();
        }
        const std::string& answer = answers[step];
        if (answer == hangUpAnswer) {
            script.hangUp();
            break;
        }
        // The script just ends here, after the wait already added, so play() goes on reading
        // without answering.
        if (answer == silenceAnswer) {
            break;
        }
        std::vector<std::string> pieces;
        std::size_t start = 0;
        // Each bar ends a piece: "25|0 ok" gives "25" and "0 ok", sent 50 ms apart.
        for (std::size_t bar; (bar = answer.find('|', start)) != std::string::npos;
             start = bar + 1) {
            pieces.push_back(answer.substr(start, bar - start));
        }
        pieces.push_back(answer.substr(start));
        std::string whole;
        for (const std::string& piece : pieces) {
            whole += piece;
        }
        // Judged on the joined pieces, so "3|54 go" also makes the next wait one for a message.
        messageNext = whole.rfind("354", 0) == 0;
        const int pauseMs = pieces.size() > 1 ? 50 : 0;
        script.replyInPieces(std::move(pieces), pauseMs);
    }
    return script;
}

namespace {

// The Content-Length of a request's head, 0 when it has none.
std::size_t bodyLengthOf(const std::string& head) {
    // Lowering ASCII letters keeps the length, so a position found in the copy fits head as well.
    // The leading CR LF in the search ties the name to the start of a line, and 17 is the length
    // of the searched text; stoul then skips blanks and stops at the CR.
    std::string lower;
    for (const char c : head) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    const std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
}

}  // namespace

struct ScriptedPeer::State {
    PeerScript script;
    peer_socket::Handle listener = peer_socket::invalid;
    int port = 0;
    std::string received;
    bool connected = false;
    bool handshakeFailed = false;
    std::unique_ptr<peer_tls::Server> tls;
    // Atomic because the test's thread and the worker touch these two while both run.
    std::atomic<bool> stopping{false};
    std::atomic<bool> stalled{false};
    std::thread worker;

    // Reads once more into received; false when the client closed, failed or went quiet.
    bool readMore(peer_socket::Handle connection, int chunk) {
        std::string buffer(static_cast<std::size_t>(chunk), '\0');
        // The limit applies to each read, not to a whole step, so a client that keeps sending is
        // not cut off.
        const int got = tls ? tls->readWithin(buffer.data(), chunk, ScriptedPeer::patienceMs)
                            : peer_socket::readWithin(connection, buffer.data(), chunk,
                                                      ScriptedPeer::patienceMs);
        if (got <= 0) {
            return false;
        }
        received.append(buffer.data(), static_cast<std::size_t>(got));
        return true;
    }

    // Whether a whole line "QUIT" CR LF begins at `from` or after a line feed past it, when
    // the script answers QUIT anywhere.
    bool quitArrived(std::size_t from) const {
        if (script.quitAnswer().empty() || received.size() < from + 6) {
            return false;
        }
        // Only a line of its own counts: "XQUIT" does not match, as QUIT must stand at from or
        // right after a line feed.
        return received.compare(from, 6, "QUIT\r\n") == 0 ||
               received.find("\nQUIT\r\n", from) != std::string::npos;
    }

    // Reads until received holds `ending` after `from`, or a QUIT the script answers anywhere.
    // Only the newly read bytes (and the few before them that could begin `ending`) are
    // searched for `ending`, so a 20 MB message is cheap.
    bool readUntil(peer_socket::Handle connection, std::size_t from, const std::string& ending,
                   int chunk, int pauseMs) {
        std::size_t searchFrom = from;
        while (received.find(ending, searchFrom) == std::string::npos && !quitArrived(from)) {
            // With 100 bytes held and an ending of 5, the next search starts at 96, since the last
            // 4 bytes may be the start of an ending split between reads. The condition keeps the
            // start from falling before from.
            if (received.size() >= from + ending.size()) {
                searchFrom = received.size() - ending.size() + 1;
            }
            if (!readMore(connection, chunk)) {
                return false;
            }
            if (pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        }
        return true;
    }

    // Every return leaves the closing of the connection to run().
    void play(peer_socket::Handle connection) {
        std::size_t consumed = 0;  // bytes of received that earlier steps have answered
        for (const PeerScript::Step& step : script.steps()) {
            using Kind = PeerScript::Step::Kind;
            switch (step.kind) {
                case Kind::reply:
                    if (!(tls ? tls->writeAll(step.bytes.data(), step.bytes.size())
                              : peer_socket::writeAll(connection, step.bytes.data(),
                                                      step.bytes.size()))) {
                        return;
                    }
                    break;
                case Kind::startTLS:
                    tls = peer_tls::Server::accept(connection, step.bytes, step.keyFile);
                    if (!tls) {
                        handshakeFailed = true;
                        return;
                    }
                    break;
                case Kind::awaitLine:
                case Kind::awaitMessage: {
                    const std::string ending = step.kind == Kind::awaitLine ? "\r\n" : "\r\n.\r\n";
                    // The end of data may directly follow the last header's CR LF.
                    const std::size_t from =
                        consumed >= 2 && step.kind == Kind::awaitMessage ? consumed - 2 : consumed;
                    const int chunk = step.chunk > 0 ? step.chunk : 4096;
                    if (!readUntil(connection, from, ending, chunk, step.pauseMs)) {
                        return;
                    }
                    // Looked at before the ending is used, because QUIT CR LF also completes a
                    // line wait. The quit reply then takes the place of the remaining steps.
                    if (quitArrived(consumed)) {
                        const std::string& answer = script.quitAnswer();
                        if (peer_socket::writeAll(connection, answer.data(), answer.size())) {
                            while (readMore(connection, 4096)) {
                            }
                        }
                        return;
                    }
                    // If the client sent DATA CR LF and then only the dot line, consumed is 6 and
                    // from is 4; the ending is found at 4 and consumed becomes 9.
                    consumed = received.find(ending, from) + ending.size();
                    break;
                }
                case Kind::awaitRequest: {
                    if (!readUntil(connection, consumed, "\r\n\r\n", 4096, 0)) {
                        return;
                    }
                    const std::size_t headEnd = received.find("\r\n\r\n", consumed) + 4;
                    const std::size_t body =
                        bodyLengthOf(received.substr(consumed, headEnd - consumed));
                    // Part of the body may have come with the head. With a head ending at 60 and a
                    // length of 5, this reads until 65 bytes are held.
                    while (received.size() < headEnd + body) {
                        if (!readMore(connection, 4096)) {
                            return;
                        }
                    }
                    consumed = headEnd + body;
                    break;
                }
                case Kind::pause:
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                    break;
                case Kind::hangUp:
                    return;
                case Kind::stall: {
                    // Set before the wait, so that stalling() can tell the test the script has got
                    // this far.
                    stalled = true;
                    const auto giveUp = std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(ScriptedPeer::patienceMs);
                    // Short sleeps let the destructor end the stall soon; patienceMs ends it in
                    // any case.
                    while (!stopping && std::chrono::steady_clock::now() < giveUp) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    return;
                }
            }
        }
        // After the last step, later bytes still reach received, until the client closes, fails or
        // goes quiet.
        while (readMore(connection, 4096)) {
        }
    }

    // Waits for the client in short slices, so that a test that expects no connection
    // can stop the peer at once; a client already queued is still taken then.
    peer_socket::Handle acceptClient() {
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ScriptedPeer::patienceMs);
        while (!stopping && std::chrono::steady_clock::now() < giveUp) {
            const peer_socket::Handle connection = peer_socket::acceptWithin(listener, 50);
            if (connection != peer_socket::invalid) {
                return connection;
            }
        }
        return peer_socket::acceptWithin(listener, 0);
    }

    void run() {
        const peer_socket::Handle connection = acceptClient();
        if (connection == peer_socket::invalid) {
            return;
        }
        connected = true;
        play(connection);
        // The TLS server was made on this connection, so it goes while the handle is still open.
        tls.reset();
        peer_socket::closeHandle(connection);
    }
};

ScriptedPeer::ScriptedPeer(PeerScript script, int port, peer_socket::Loopback family)
    : state(std::make_unique<State>()) {
    state->script = std::move(script);
    state->listener = peer_socket::listenOnLoopback(port, state->port, 8, family);
    if (state->listener == peer_socket::invalid) {
        throw std::runtime_error("the scripted peer cannot listen on loopback");
    }
    // The listener is already open, so a client may connect before the worker first runs. The
    // thread holds this, so the object must stay in place until the join.
    state->worker = std::thread([this] { state->run(); });
}

ScriptedPeer::~ScriptedPeer() {
    // Must precede the join, or an accept wait or a stall would run to its full limit. The
    // listener is closed last because the worker may still be using it.
    state->stopping = true;
    if (state->worker.joinable()) {
        state->worker.join();
    }
    peer_socket::closeHandle(state->listener);
}

int ScriptedPeer::port() const {
    return state->port;
}

std::string ScriptedPeer::received() {
    // Blocks until the script has ended, so the client should be finished or closed first; later
    // calls find nothing to join and return the same bytes.
    if (state->worker.joinable()) {
        state->worker.join();
    }
    return state->received;
}

bool ScriptedPeer::handshakeFailed() {
    // Called for its join, so that the flag is read after the worker's last write.
    received();
    return state->handshakeFailed;
}

bool ScriptedPeer::wasConnected() {
    // Without a client, this ends the accept loop after its current 50 ms slice; it also cuts a
    // stall short.
    state->stopping = true;
    received();
    return state->connected;
}

bool ScriptedPeer::stalling() const {
    // Does not join, as the answer is wanted while the worker is still stalling.
    return state->stalled;
}
