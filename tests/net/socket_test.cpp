#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/platform.hpp"
#include "net/socket.hpp"
#include "support/error_texts.hpp"
#include "support/peer_socket.hpp"
#include "support/raised.hpp"
#include "support/scripted_peer.hpp"

namespace {

// A loopback port with nobody listening on it: bound once to learn a free one, then let go.
int refusingPort() {
    int port = 0;
    const peer_socket::Handle listener = peer_socket::listenOnLoopback(0, port);
    peer_socket::closeHandle(listener);
    return port;
}

std::string addressBytes(std::uint32_t networkOrderAddress) {
    unsigned char bytes[4];
    std::memcpy(bytes, &networkOrderAddress, 4);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

TEST(SocketLibrary, TwoSocketsAliveAtOnceCountTwoUsersAndReleaseInTurn) {
    ScriptedPeer first(PeerScript{});
    ScriptedPeer second(PeerScript{});
    const int before = SocketLibrary::liveCount();
    auto one = std::make_unique<Socket>("127.0.0.1", first.port());
    EXPECT_EQ(SocketLibrary::liveCount(), before + 1);
    auto two = std::make_unique<Socket>("127.0.0.1", second.port());
    EXPECT_EQ(SocketLibrary::liveCount(), before + 2);
    one.reset();
    EXPECT_EQ(SocketLibrary::liveCount(), before + 1);
    two->disconnect();
    EXPECT_EQ(SocketLibrary::liveCount(), before);
    two->disconnect();  // a second time does nothing
    two.reset();
    EXPECT_EQ(SocketLibrary::liveCount(), before);
    EXPECT_TRUE(first.wasConnected());
    EXPECT_TRUE(second.wasConnected());
}

// A connection that cannot be made gives its own error, returns the count to where it was
// (with and without another user alive) and leaves no socket open behind it.
TEST(SocketLibrary, AFailedConnectionReturnsTheCountAndLeavesNothingOpen) {
    struct Case {
        const char* host;
        int port;
        const char* error;
    };
    const Case cases[] = {
        {"nosuch.invalid", 25, "Getting server address."},
        {"127.0.0.1", refusingPort(), "Connecting to just created socket."},
        // All ones is not taken as dotted text: the name lookup gives it, and no TCP
        // connection can be made to the broadcast address.
        {"255.255.255.255", 25, "Connecting to just created socket."},
    };
    for (const Case& c : cases) {
        // The first name lookup may open files that the C library keeps for later lookups.
        raisedMessage([&] { Socket warmingUp(c.host, c.port); });
    }
    PeerScript greeting;
    greeting.reply("hi");
    ScriptedPeer peer(std::move(greeting));
    Socket other("127.0.0.1", peer.port());
    char hi[2];
    other.receive(hi, sizeof hi, -1);  // the peer has taken the connection: its handles hold still
    for (const bool otherAlive : {true, false}) {
        if (!otherAlive) {
            other.disconnect();
            peer.received();  // the peer's side is closed too
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.host) + (otherAlive ? ", another user alive" : ""));
            const int countBefore = SocketLibrary::liveCount();
            const int handlesBefore = peer_socket::openHandleCount();
            EXPECT_EQ(raisedMessage([&] { Socket failing(c.host, c.port); }), socketError(c.error));
            EXPECT_EQ(SocketLibrary::liveCount(), countBefore);
            EXPECT_EQ(peer_socket::openHandleCount(), handlesBefore);
        }
    }
}

TEST(SocketLibrary, OnlyTheLowSixteenBitsOfThePortCount) {
    ScriptedPeer peer(PeerScript{});
    Socket socket("127.0.0.1", peer.port() + 0x10000);
    socket.disconnect();
    EXPECT_TRUE(peer.wasConnected());
}

TEST(Platform, DottedTextIsAnAddressExceptAllOnesWhichGoesToTheNameLookup) {
    struct Case {
        const char* host;
        bool dotted;
    };
    const Case cases[] = {
        {"127.0.0.1", true},        {"10.20.30.40", true},       {"255.255.255.254", true},
        {"255.255.255.255", false}, {"mail.example.org", false}, {"256.1.1.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::uint32_t address = 0;
        EXPECT_EQ(platform::parseDottedAddress(c.host, address), c.dotted);
        if (c.dotted) {
            EXPECT_EQ(addressBytes(address), c.host);
        }
    }
    // Windows Sockets answers a lookup only while the library is started.
    SocketLibrary library;
    platform::Addresses looked;
    ASSERT_EQ(platform::resolveAllAddresses("255.255.255.255", 25, looked, -1),
              platform::Lookup::found);
    char text[64];
    platform::addressText(looked.list[0], text, sizeof text);
    EXPECT_EQ(std::string(text), "255.255.255.255");
}

TEST(SocketLibrary, EachAddressGetsAnEqualShareOfWhatIsLeftButAtLeastTwoSeconds) {
    const struct {
        int leftMs;
        int remaining;
        int shareMs;
    } cases[] = {
        {-1, 3, -1},        // no limit: the system's own
        {10000, 1, 10000},  // the last address: all that is left
        {10000, 2, 5000},   // an equal share
        {10000, 4, 2500},   //
        {10000, 8, 2000},   // never less than two seconds
        {1500, 3, 1500},    // nor more than is left
        {0, 2, 0},          //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.leftMs) + " ms, " + std::to_string(c.remaining));
        EXPECT_EQ(SocketLibrary::connectShareMs(c.leftMs, c.remaining), c.shareMs);
    }
}

TEST(Socket, ReceiveLooksWaitsAndWritesOnlyTheBytesThatCame) {
    PeerScript script;
    script.awaitLine().reply("abc").awaitLine().hangUp();
    ScriptedPeer peer(std::move(script));
    Socket socket("127.0.0.1", peer.port());
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);

    EXPECT_FALSE(socket.receive(buffer, sizeof buffer, 0));  // nothing waiting: only looks
    EXPECT_EQ(std::string(buffer, sizeof buffer), "zzzzzzzz");

    ASSERT_EQ(socket.send("go\r\n", 4), 4);
    EXPECT_TRUE(socket.receive(buffer, sizeof buffer, -1));  // waits for as long as it takes
    EXPECT_EQ(std::string(buffer, sizeof buffer), "abczzzzz");

    ASSERT_EQ(socket.send("end\r\n", 5), 5);
    EXPECT_EQ(raisedMessage([&] { socket.receive(buffer, sizeof buffer, -1); }),
              socketError("Connection closed."));
}

TEST(Socket, ReceiveAvailableTellsHowManyBytesCame) {
    PeerScript script;
    script.reply("hello").awaitLine();
    ScriptedPeer peer(std::move(script));
    Socket socket("127.0.0.1", peer.port());
    char buffer[16];
    EXPECT_EQ(socket.receiveAvailable(buffer, sizeof buffer, -1), 5);
    EXPECT_EQ(socket.receiveAvailable(buffer, sizeof buffer, 0), 0);
    socket.send("\r\n", 2);
}

// A message goes as pieces in one gathered write: more pieces than one write takes, empty
// ones among them, and one larger than the connection holds, all arrive whole and in order.
TEST(Socket, SendSomeDeliversManyPiecesInTheirOrder) {
    PeerScript script;
    script.awaitMessage();
    ScriptedPeer peer(std::move(script));
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        texts.push_back(i % 7 == 3 ? std::string() : "piece " + std::to_string(i) + "\r\n");
    }
    texts.push_back(std::string(4 * 1024 * 1024, 'b') + "\r\n");
    texts.push_back(".\r\n");
    std::vector<platform::Piece> left;
    std::string expected;
    for (const std::string& text : texts) {
        left.push_back({text.data(), text.size()});
        expected += text;
    }
    Socket socket("127.0.0.1", peer.port());
    std::size_t first = 0;
    for (int round = 0; round < 100000 && first < left.size(); ++round) {
        std::size_t sent = socket.sendSome(left.data() + first, left.size() - first);
        if (sent == 0) {
            ASSERT_TRUE(socket.waitWritable(5000));
        }
        for (; first < left.size() && sent >= left[first].size; ++first) {
            sent -= left[first].size;
        }
        if (first < left.size()) {
            left[first].data += sent;
            left[first].size -= sent;
        }
    }
    ASSERT_EQ(first, left.size());
    socket.disconnect();
    const std::string received = peer.received();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

// A server that reads nothing fills the connection; send then refuses at once instead of
// waiting, and waitWritable gives up when its limit passes.
TEST(Socket, SendDoesNotWaitForAServerThatReadsNothing) {
    PeerScript script;
    script.stall();
    ScriptedPeer peer(std::move(script));
    Socket socket("127.0.0.1", peer.port());
    const std::string piece(64 * 1024, 'x');
    const int size = static_cast<int>(piece.size());
    std::string error = nothingRaised;
    long long total = 0;
    for (int round = 0; round < 4096 && error == nothingRaised; ++round) {
        error = raisedMessage([&] {
            const int accepted = socket.send(piece.data(), size);
            EXPECT_GE(accepted, 0);
            EXPECT_LE(accepted, size);
            total += accepted;
        });
    }
    EXPECT_EQ(error, socketError("Waiting for sending data."));
    EXPECT_GT(total, 0);
}

// Writing to a server that has hung up is an error, never a signal that ends the process.
TEST(Socket, SendingToAServerThatHungUpRaisesAndDoesNotKillTheProcess) {
    PeerScript script;
    script.hangUp();
    ScriptedPeer peer(std::move(script));
    Socket socket("127.0.0.1", peer.port());
    char buffer[4];
    ASSERT_EQ(raisedMessage([&] { socket.receive(buffer, sizeof buffer, -1); }),
              socketError("Connection closed."));
    const std::string piece(4096, 'x');
    std::string error = nothingRaised;
    for (int round = 0; round < 1000 && error == nothingRaised; ++round) {
        error = raisedMessage([&] { socket.send(piece.data(), static_cast<int>(piece.size())); });
    }
    EXPECT_EQ(error, socketError("Sending data."));
}

TEST(SocketLibrary, GetHostNameFillsABufferThatIsLargeEnoughOnly) {
    SocketLibrary library;
    char name[260] = {};
    ASSERT_TRUE(library.getHostName(name, sizeof name));
    EXPECT_GT(std::strlen(name), 0u);
    char tiny[1];
    EXPECT_FALSE(library.getHostName(tiny, sizeof tiny));
    EXPECT_FALSE(library.getHostName(name, 0));
}

}  // namespace
