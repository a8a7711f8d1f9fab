/*
 * Runs TConnection's TLS code over loopback against real counterparts: openssl s_server and
 * s_client processes, a scripted peer and plain sockets. The tests start the other side first,
 * then let connect(), or the constructor that takes an accepted socket, carry out the handshake.
 * After that they either exchange text in both directions or check the recorded last error and
 * that the object reports itself as not connected. The fixture turns certificate names into
 * command line arguments, and table-driven tests name the current row through SCOPED_TRACE.
 */
#include "endlineanalyzer.h"
#include "netfixture.h"
#include "nettestsupport.h"
#include "tconnection.h"
#include "tnettools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using nettest::ChildProcess;
using nettest::Listener;
using nettest::Peer;
using nettest::SServer;

namespace {

class TlsTest : public NetTest {
protected:
    void SetUp() override { installClientFiles(); }

    std::vector<std::string> serverCert(const std::string& name) const {
        return {"-cert", cert(name + ".pem"), "-key", cert(name + ".key")};
    }
    // Takes the list by value, so the caller's arguments stay as they were. The mode word must
    // remain first: {"echo"} becomes echo --cert ... --key ..., with the certificate options at
    // the end.
    std::vector<std::string> tlsPeer(std::vector<std::string> args) const {
        args.insert(args.end(), {"--cert", cert("host.pem"), "--key", cert("host.key")});
        return args;
    }
};

// Reads until the analyzer reports state 4, which is not the first newline: "pong\nEND\n" arrives
// in the buffer as a whole. The analyzer and the state start fresh on each call, so a message
// cannot be continued over two calls.
int readLine(TConnection& conn, std::string& buffer) {
    EndLineAnalyzer analyzer;
    TNetTools tools;
    int state = 0;
    return tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 0, 5000);
}

TEST_F(TlsTest, OpensslServerAcceptsOurHandshake) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Row> rows = {
        {"TLS 1.2", {"-tls1_2"}},
        {"TLS 1.3", {"-tls1_3"}},
        // The server insists on a certificate from us and checks it against the test CA.
        {"client certificate", {"-Verify", "1", "-verify_return_error", "-CAfile", cert("ca.pem")}},
    };
    // Each row gets its own server, because -naccept 1 makes s_server exit after one connection. A
    // failing ASSERT leaves the whole test, so the rows after it do not run.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = serverCert("host");
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {"-naccept", "1"});
        SServer server(args);

        TConnection conn;
        ASSERT_EQ(conn.connect("localhost", server.port(), 1, 3), 1) << lastErrorOf(conn).desc;
        EXPECT_EQ(conn.getMode(), 1);
        ASSERT_EQ(conn.write("ping from client\n", 240000), 1);
        EXPECT_TRUE(server.process().waitForOutput("ping from client", 5000))
            << server.process().output();
        // s_server sends its standard input to the client, so this covers the direction opposite
        // to the ping. Without -quiet it takes some first letters of a line, such as Q or P, as
        // commands; replies must not begin with one of them.
        server.process().writeInput("pong\nEND\n");
        std::string buffer;
        ASSERT_EQ(readLine(conn, buffer), 1);
        EXPECT_EQ(buffer, "pong\nEND\n");
    }
}

// The expected texts are OpenSSL's own certificate verification messages, compared in full, so a
// change of wording in the library breaks the rows even when the refusal still works.
TEST_F(TlsTest, ServerThatCannotProveItsNameIsRefused) {
    struct Row {
        const char* name;
        std::string certificate; // path without ".pem" / ".key"
        const char* host;
        const char* failure; // empty: the connection must succeed
    };
    // The host certificate has to cover both localhost and 127.0.0.1. Names and addresses are
    // matched against different entries of a certificate, which is why the same "other"
    // certificate yields two different messages.
    const std::vector<Row> rows = {
        {"trusted, name matches", cert("host"), "localhost", ""},
        {"trusted, address matches", cert("host"), "127.0.0.1", ""},
        {"self-signed", cert("self"), "localhost", "self-signed certificate"},
        {"other name", cert("other"), "localhost", "hostname mismatch"},
        {"other address", cert("other"), "127.0.0.1", "IP address mismatch"},
        {"expired", cert("expired"), "localhost", "certificate has expired"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SServer server(
            {"-cert", row.certificate + ".pem", "-key", row.certificate + ".key", "-naccept", "1"});
        TConnection conn;
        int result = conn.connect(row.host, server.port(), 1, 1);
        LastError e = lastErrorOf(conn);
        if (std::string(row.failure).empty()) {
            EXPECT_EQ(result, 1) << e.desc;
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(e.location, ".\\tconnection.cpp:connect");
        EXPECT_EQ(e.errorNo, 10);
        EXPECT_EQ(e.message, "SSL_connect failed");
        EXPECT_EQ(e.desc, row.failure);
        // The TCP connection did come up before the certificate was rejected; a failed handshake
        // must still leave the object disconnected.
        EXPECT_EQ(conn.isConnected(), 0);
    }
}

// A server that speaks nothing newer than TLS 1.1 gets no connection. An openssl client that
// allows TLS 1.1 shows first that the server does offer it.
TEST_F(TlsTest, ServerOfferingOnlyTls11IsRefused) {
    std::vector<std::string> args = serverCert("host");
    // Two connections are needed, one for the openssl client and one for TConnection. OpenSSL 3
    // permits TLS 1.1 only at security level 0, hence the cipher string here and on the client.
    args.insert(args.end(), {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0", "-naccept", "2"});
    SServer server(args);
    {
        ChildProcess oldClient({NETTEST_OPENSSL, "s_client", "-connect",
                                "127.0.0.1:" + std::to_string(server.port()), "-tls1_1", "-cipher",
                                "DEFAULT:@SECLEVEL=0"});
        ASSERT_TRUE(oldClient.waitForOutput("Protocol  : TLSv1.1", 10000)) << oldClient.output();
        // s_client prints a session block with a protocol line even when the handshake failed, so
        // the line above proves nothing alone. The cipher line is printed before that block and is
        // therefore already in the output here.
        EXPECT_EQ(oldClient.output().find("Cipher is (NONE)"), std::string::npos)
            << oldClient.output();
        // End of input makes s_client quit. s_server handles one connection at a time, so the
        // connection below is served only once this one is gone.
        oldClient.closeInput();
        oldClient.waitForExit(5000);
    }
    TConnection conn;
    EXPECT_EQ(conn.connect("localhost", server.port(), 1, 1), 0);
    LastError e = lastErrorOf(conn);
    EXPECT_EQ(e.location, ".\\tconnection.cpp:connect");
    EXPECT_EQ(e.errorNo, 10);
    EXPECT_EQ(e.message, "SSL_connect failed");
    // The server turns down the versions this client offers.
    EXPECT_NE(e.desc.find("alert protocol version"), std::string::npos) << e.desc;
    EXPECT_EQ(conn.isConnected(), 0);
}

// The server presents the certificate for "localhost" only to a client that names it in the
// handshake; without the name it shows one for another host. An address is never sent as a
// name.
TEST_F(TlsTest, ServerSeesTheHostNameInTheHandshake) {
    struct Row {
        const char* name;
        const char* host;
        int result;
    };
    const std::vector<Row> rows = {
        {"host name is sent", "localhost", 1},
        {"address is not sent", "127.0.0.1", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SServer server({"-cert", cert("other.pem"), "-key", cert("other.key"), "-servername",
                        "localhost", "-cert2", cert("host.pem"), "-key2", cert("host.key"),
                        "-naccept", "1"});
        TConnection conn;
        EXPECT_EQ(conn.connect(row.host, server.port(), 1, 1), row.result)
            << lastErrorOf(conn).desc;
        // The server's output must be complete up to the handshake before it is searched. After a
        // success, text that arrives later proves that; after a refusal there is no such text, so
        // the server's exit is awaited instead. Otherwise a missing host name could merely mean it
        // was not printed yet.
        if (row.result == 1) {
            ASSERT_EQ(conn.write("named\n", 240000), 1);
            EXPECT_TRUE(server.process().waitForOutput("named", 5000));
        } else {
            server.process().closeInput();
            server.process().waitForExit(5000);
        }
        const bool seen = server.process().output().find(
                              "Hostname in TLS extension: \"localhost\"") != std::string::npos;
        EXPECT_EQ(seen, row.result == 1) << server.process().output();
    }
}

TEST_F(TlsTest, OpensslClientTalksToTheServerSide) {
    Listener listener;
    // The client connects to an address, so -verify_hostname supplies the name to check, and
    // -verify_return_error makes a bad certificate end the handshake instead of only being
    // reported.
    ChildProcess client({NETTEST_OPENSSL, "s_client", "-connect",
                         "127.0.0.1:" + std::to_string(listener.port()), "-CAfile", cert("ca.pem"),
                         "-verify_return_error", "-verify_hostname", "localhost", "-quiet"});
    int accepted = listener.accept(10000);
    ASSERT_GE(accepted, 0);
    // The handshake takes place inside this constructor, so isConnected() is the first place where
    // its outcome shows.
    TConnection server(accepted, 1);
    ASSERT_EQ(server.isConnected(), 1) << lastErrorOf(server).desc;
    EXPECT_EQ(server.getMode(), 1);

    ASSERT_EQ(server.write("from server\n", 240000), 1);
    EXPECT_TRUE(client.waitForOutput("from server", 5000)) << client.output();
    client.writeInput("from client\nEND\n");
    std::string buffer;
    ASSERT_EQ(readLine(server, buffer), 1);
    EXPECT_EQ(buffer, "from client\nEND\n");
}

TEST_F(TlsTest, ServerSideHandshakeFailuresCloseTheConnection) {
    struct Row {
        const char* name;
        const char* clientSends; // nullptr: the client stays silent
        const char* desc;        // nullptr: any OpenSSL text
    };
    const std::vector<Row> rows = {
        {"plain text instead of TLS", "GET / HTTP/1.0\r\n\r\n", nullptr},
        {"silent client", nullptr, "timeout reached"},
    };
    // Has to be set before the connection is constructed, since the constructor itself waits for
    // the handshake. It is reached without an object and applies to both rows.
    TConnection::timings().handshakeTimeoutMs = 300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Listener listener;
        // The kernel completes the TCP connection in the listener's queue, so connecting and
        // sending work before accept() is called; the bytes wait in the socket until the handshake
        // reads them.
        int client = nettest::connectToLoopback(listener.port());
        ASSERT_GE(client, 0);
        if (row.clientSends) {
            ASSERT_GT(::send(client, row.clientSends, std::strlen(row.clientSends), 0), 0);
        }
        int accepted = listener.accept(5000);
        ASSERT_GE(accepted, 0);

        auto start = std::chrono::steady_clock::now();
        TConnection server(accepted, 1);
        // The limit is far above the 300 ms handshake time-out to leave room for slow machines; it
        // only has to tell a bounded wait from a hang.
        EXPECT_LT(msSince(start), 5000);
        EXPECT_EQ(server.isConnected(), 0);
        LastError e = lastErrorOf(server);
        EXPECT_EQ(e.location, ".\\tconnection.cpp:TConnection(TSocket,mode)");
        EXPECT_EQ(e.errorNo, 2);
        EXPECT_EQ(e.message, "SSL_accept failed");
        if (row.desc)
            EXPECT_EQ(e.desc, row.desc);
        else
            EXPECT_FALSE(e.desc.empty());
        ::close(client);
    }
}

TEST_F(TlsTest, RecordHeldByOpensslIsDeliveredWithoutWaitingForData) {
    // One full 16 KiB record: the blocks take less than that, and the rest stays in OpenSSL's
    // buffer while the socket has nothing more to say.
    struct Row {
        const char* name;
        std::function<int(TConnection&, std::string&, int&)> read;
    };
    const std::vector<Row> rows = {
        {"readSSL", [](auto& c, auto& b, int& n) { return c.readSSL(b, n, 2000); }},
        {"read", [](auto& c, auto& b, int& n) { return c.read(b, n, 2000); }},
    };
    // A single peer serves both rows, so it has to accept a second connection after the first.
    // 16384 bytes is the largest plaintext a TLS record can carry.
    Peer peer(tlsPeer({"send", "--size", "16384"}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TConnection conn;
        ASSERT_EQ(conn.connect("localhost", peer.port(), 1, 1), 1) << lastErrorOf(conn).desc;
        std::string buffer;
        // If a call took 4096 bytes, for instance, 12288 would be left decrypted inside OpenSSL. A
        // read that waited for the socket first would then see nothing and return 1 with a count
        // of 0, which fails the check below. That check also makes every round deliver something,
        // so the loop ends.
        while (buffer.size() < 16384) {
            int count = 0;
            ASSERT_EQ(row.read(conn, buffer, count), 1);
            ASSERT_NE(count, 0) << "waited out the time-out with " << buffer.size()
                                << " bytes delivered";
        }
        EXPECT_EQ(buffer, nettest::testMessage(16384));
    }
}

TEST_F(TlsTest, HandshakeWithServerThatNeverAnswersIsBounded) {
    // Needs no certificate arguments, since this peer never gets as far as a handshake.
    Peer peer({"silent"});
    TConnection::timings().handshakeTimeoutMs = 300;
    TConnection conn;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(conn.connect("localhost", peer.port(), 1, 1), 0);
    EXPECT_LT(msSince(start), 5000);
    LastError e = lastErrorOf(conn);
    // The same number goes with "SSL_connect failed" in the tests above, so the time-out is
    // attributed to the handshake and not to the TCP connect.
    EXPECT_EQ(e.errorNo, 10);
    EXPECT_EQ(e.desc, "timeout reached");
    EXPECT_EQ(conn.isConnected(), 0);
}

// OpenSSL reports a TLS close as an orderly end and a bare TCP close as an error. Callers must see
// the same result, error number and message for both.
TEST_F(TlsTest, PeerClosingIsRecordedWithOrWithoutATlsClose) {
    for (bool notify : {false, true}) {
        SCOPED_TRACE(notify ? "TLS close first" : "TCP close only");
        std::vector<std::string> args{"sendclose", "--text", "bye\\n"};
        if (notify)
            args.push_back("--notify");
        Peer peer(tlsPeer(args));
        TConnection conn;
        ASSERT_EQ(conn.connect("localhost", peer.port(), 1, 1), 1) << lastErrorOf(conn).desc;
        std::string buffer;
        int count = 0, result = 1;
        // The text and the close may show up in separate calls, so reading goes on until the
        // result is no longer 1. The call that notices the close must leave the text already
        // gathered in place. The limit of 20 rounds keeps a close that is never noticed from
        // looping forever.
        for (int round = 0; round < 20 && result == 1; ++round)
            result = conn.readSSL(buffer, count, 5000);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(buffer, "bye\n");
        LastError e = lastErrorOf(conn);
        EXPECT_EQ(e.errorNo, 1);
        EXPECT_EQ(e.message, "remote side closed connection");
        EXPECT_EQ(conn.isConnected(), 0);
    }
}

TEST_F(TlsTest, LargeWriteComesBackWhole) {
    Peer peer(tlsPeer({"echo"}));
    TConnection conn;
    ASSERT_EQ(conn.connect("localhost", peer.port(), 1, 1), 1) << lastErrorOf(conn).desc;
    // Small enough for the socket buffers to hold the echo while the write is still going on.
    const std::string message = nettest::testMessage(std::size_t{512} << 10);
    ASSERT_EQ(conn.write(message, 240000), 1);
    std::string buffer;
    ASSERT_EQ(readLine(conn, buffer), 1);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size instead of two strings of
    // half a megabyte.
    EXPECT_TRUE(buffer == message) << "echo differs, " << buffer.size() << " bytes";
}

} // namespace
