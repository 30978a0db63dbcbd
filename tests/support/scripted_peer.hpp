// The one fixture for everything that talks to an SMTP server: a server on 127.0.0.1 that
// plays a script of replies to one client and keeps every byte the client sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/peer_socket.hpp"

// What the peer does, step by step, for the one connection it accepts. After the last step
// it goes on recording until the client closes (or the peer's patience runs out).
class PeerScript {
public:
    // Sends bytes, for example "220 ready\r\n".
    PeerScript& reply(std::string bytes);
    // Sends each piece, pausing pauseMs after each one: a reply split in transit.
    PeerScript& replyInPieces(std::vector<std::string> pieces, int pauseMs);
    // Reads until one whole command line (ended by CR LF) has come from the client.
    PeerScript& awaitLine();
    // Reads until the message data has ended with CR LF "." CR LF.
    PeerScript& awaitMessage();
    // Reads the message data slowly: at most chunk bytes per read, pausing pauseMs between.
    PeerScript& awaitMessageSlowly(int chunk, int pauseMs);
    // Reads until one whole HTTP request has come: its head, up to the empty line, and as
    // many body bytes as its Content-Length says.
    PeerScript& awaitRequest();
    // Waits without reading or writing.
    PeerScript& pause(int ms);
    // Closes the connection; later steps are skipped.
    PeerScript& hangUp();
    // Runs the server side of a TLS handshake with these PEM files; later steps speak through
    // TLS, and the bytes kept are the plaintext. A failed handshake ends the script.
    PeerScript& startTLS(std::string certificateFile, std::string keyFile);
    // Neither reads nor writes until the peer is destroyed or its patience runs out: a server
    // that takes nothing, however much the client sends. Later steps are skipped. Let the
    // peer's destruction end it; received() would wait out the patience.
    PeerScript& stall();

    // From the start on, a line "QUIT" CR LF that the client sends while the peer awaits a line
    // or the message data is answered with `reply` at once, and the script ends there. It
    // stands for a server that follows a client which gives up at any point; a real one
    // would take the line inside the message data as text.
    PeerScript& answerQuitAnywhere(std::string reply);

    // The rest of a transaction once the client has introduced itself (and logged in): MAIL,
    // RCPT, DATA, message, QUIT, each accepted.
    PeerScript& acceptingTheMail();

    // A whole happy dialogue: greeting, HELO, MAIL, RCPT, DATA, message, QUIT, each accepted.
    static PeerScript acceptingEverything();

    // Answers that are not bytes, for answering().
    static inline const std::string hangUpAnswer = "(hang up)";
    static inline const std::string silenceAnswer = "(silence)";
    // The server's answers in order: to the connection (the greeting), then to each command
    // line, or to the whole message after an answer that began with 354. '|' splits an answer
    // into pieces sent 50 ms apart. The script stops at the first silenceAnswer or
    // hangUpAnswer, or after the last answer.
    static PeerScript answering(const std::vector<std::string>& answers);

    struct Step {
        enum class Kind {
            reply,
            awaitLine,
            awaitMessage,
            awaitRequest,
            pause,
            hangUp,
            stall,
            startTLS
        } kind;
        std::string bytes;  // or, for startTLS, the certificate file
        int pauseMs = 0;
        int chunk = 0;
        std::string keyFile = {};
    };
    const std::vector<Step>& steps() const { return script; }
    // The answer to a QUIT wherever it comes; empty when QUIT gets no such answer.
    const std::string& quitAnswer() const { return quitReply; }

private:
    std::vector<Step> script;
    std::string quitReply;
};

class ScriptedPeer {
public:
    // Starts listening at once on 127.0.0.1, or ::1 alone; port 0 picks a free one. The script
    // runs on its own thread.
    explicit ScriptedPeer(PeerScript script, int port = 0,
                          peer_socket::Loopback family = peer_socket::Loopback::ipv4);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const;
    // Waits (bounded) for the dialogue to end, then gives every byte the client sent.
    std::string received();
    // Whether a TLS handshake of the script failed, as it does when the client refuses the
    // certificate. Waits for the dialogue to end as received() does.
    bool handshakeFailed();
    // Whether a client connected. Stops waiting for one, so ask it only once the client is
    // done; when one did connect, waits for its dialogue to end as received() does.
    bool wasConnected();
    // Whether the script has reached its stall() step: the client has come that far, and the
    // peer takes nothing more from it. Does not wait.
    bool stalling() const;

    // How long the peer waits for a client, or for the client's next bytes.
    static constexpr int patienceMs = 20000;

private:
    struct State;
    std::unique_ptr<State> state;
};
