/*
 * Checks TNetTools::readUntilStateIs against a peer that sends scripted bytes. The loop analyzes
 * the buffer, reads a block, appends it and analyzes again until the wanted state bit is set or an
 * error, time-out or size limit ends it. EndLineAnalyzer counts its calls and compares incremental
 * with from-scratch results. A peer has to be started before connecting, because the connection
 * needs its port.
 */
#include "endlineanalyzer.h"
#include "netfixture.h"
#include "nettestsupport.h"
#include "tconnection.h"
#include "tnettools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using nettest::Peer;

namespace {

const std::string kLocation = ".\\tnettools.cpp:readUntilStateIs";

// Every reading test runs over a plain and a TLS connection.
class ReadLoopTest : public NetTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { installClientFiles(); }
    // 0 is plain and 1 is TLS; the value goes unchanged into TConnection::connect.
    int mode() const { return GetParam(); }

    // The arguments are taken by value so that the TLS run can append the host certificate and key
    // without touching the caller's list.
    std::unique_ptr<Peer> startPeer(std::vector<std::string> args) {
        if (mode() == 1)
            args.insert(args.end(), {"--cert", cert("host.pem"), "--key", cert("host.key")});
        return std::make_unique<Peer>(args);
    }
    // Returns void because a fatal gtest assertion can only be used in a function without a
    // result.
    void connect(TConnection& conn, Peer& peer) {
        ASSERT_EQ(conn.connect("localhost", peer.port(), mode(), 1), 1) << lastErrorOf(conn).desc;
    }
    void expectLoopError(TNetTools& tools, int errorNo, const std::string& message,
                         const std::string& desc) {
        LastError e = lastErrorOf(tools);
        EXPECT_EQ(e.location, kLocation);
        EXPECT_EQ(e.errorNo, errorNo);
        EXPECT_EQ(e.message, message);
        EXPECT_EQ(e.desc, desc);
    }
    // The mismatch count proves something only if incremental calls took place, so that is checked
    // first.
    void expectLinearPathAgreed(const EndLineAnalyzer& analyzer) {
        EXPECT_GT(analyzer.incrementalCalls, 0);
        EXPECT_EQ(analyzer.mismatches, 0) << "incremental and from-scratch analysis differ";
        EXPECT_EQ(analyzer.unlockedCalls, 0) << "analysis ran without the analyzer's lock";
    }

    // gtest builds a new fixture for every test and mode, so the counters start afresh each time.
    EndLineAnalyzer analyzer;
    TNetTools tools;
};

TEST_P(ReadLoopTest, MultiBlockAnswerIsAnalyzedAfterEveryBlock) {
    const std::size_t size = 200000;
    auto peer = startPeer({"send", "--size", std::to_string(size)});
    TConnection conn;
    connect(conn, *peer);
    // Must vanish, since the call passes 1 for clearBuffer.
    std::string buffer = "left over";
    int state = -1;
    ASSERT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 5000), 1);
    // The state is a set of bits: the call waits for bit 4, and bit 1 is set as well, giving 5.
    EXPECT_EQ(state, 5);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 200000 bytes of text.
    EXPECT_TRUE(buffer == nettest::testMessage(size)) << buffer.size() << " bytes";
    // The two modes read blocks of different size, so the least number of analyses is worked out
    // for the mode in use.
    const int blockSize = mode() == 1 ? TConnection::sslBlockSize : TConnection::plainBlockSize;
    EXPECT_GE(analyzer.calls, 1 + static_cast<int>(size / blockSize));
    expectLinearPathAgreed(analyzer);
}

// "ENDX" begins like the end line but is none, and the real one arrives as "EN" and, 0.3 seconds
// later, "D" with the line feed. The second call passes 0 for clearBuffer; clearing would throw
// away "EN" and the end would never be recognized.
TEST_P(ReadLoopTest, LineSplitAcrossBlocksCompletesOnlyWithItsLastByte) {
    auto peer = startPeer({"pieces", "--piece", "ENDX\\nEN", "--piece", "D\\n", "--delay", "0.3"});
    TConnection conn;
    connect(conn, *peer);
    std::string buffer;
    int state = -1;
    // Bit 1 is met by the first piece already.
    ASSERT_EQ(tools.readUntilStateIs(1, &analyzer, &conn, buffer, state, 1, 5000), 1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(buffer, "ENDX\nEN");
    // Carrying on with the same buffer analyzes it afresh and then only what is added.
    ASSERT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 0, 5000), 1);
    EXPECT_EQ(state, 5);
    EXPECT_EQ(buffer, "ENDX\nEND\n");
    expectLinearPathAgreed(analyzer);
}

// A time-out keeps the text received so far, its state and the connection, so a caller could go on
// reading.
TEST_P(ReadLoopTest, SilenceAfterAPartialAnswerIsATimeOut) {
    auto peer = startPeer({"send", "--text", "partial\\n"});
    TConnection conn;
    connect(conn, *peer);
    std::string buffer;
    int state = -1;
    EXPECT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 300), 0);
    expectLoopError(tools, 9999, "read has timeout", "timeout");
    EXPECT_EQ(state, 1);
    EXPECT_EQ(buffer, "partial\n");
    EXPECT_EQ(conn.isConnected(), 1);
}

// The loop's own record says only that reading failed; the reason stands in the connection's
// record, and the connection is closed afterwards.
TEST_P(ReadLoopTest, PeerClosingBeforeTheEndIsAReadError) {
    auto peer = startPeer({"sendclose", "--text", "partial\\n"});
    TConnection conn;
    connect(conn, *peer);
    std::string buffer;
    int state = -1;
    EXPECT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 5000), 0);
    expectLoopError(tools, 3, "error on read", "read error");
    EXPECT_EQ(lastErrorOf(conn).message, "remote side closed connection");
    EXPECT_EQ(conn.isConnected(), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(buffer, "partial\n");
}

// The peer sends 1 MiB more than the cap of 67108864 bytes (64 MiB) and no end line, so only the
// cap can stop the loop.
TEST_P(ReadLoopTest, MessageBeyondTheSizeCapIsRefused) {
    const std::size_t size = TNetTools::maxMessageSize + (std::size_t{1} << 20);
    auto peer = startPeer({"send", "--size", std::to_string(size), "--no-end"});
    TConnection conn;
    connect(conn, *peer);
    analyzer.crossCheck = false; // from-scratch checks would make this read quadratic
    std::string buffer;
    int state = -1;
    EXPECT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 5000), 0);
    expectLoopError(tools, 5, "message too large", "more than 67108864 bytes");
    EXPECT_GT(buffer.size(), TNetTools::maxMessageSize);
    // The size is checked after a block has been appended, so the buffer may pass the cap by up to
    // one block.
    EXPECT_LE(buffer.size(), TNetTools::maxMessageSize + TConnection::sslBlockSize);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(conn.isConnected(), 1);
}

// The limit belongs to the TNetTools object: 1048576 bytes here, against a peer sending 2097152.
TEST_P(ReadLoopTest, AReaderSetsItsOwnBound) {
    const std::size_t limit = std::size_t{1} << 20;
    auto peer = startPeer({"send", "--size", std::to_string(2 * limit), "--no-end"});
    TConnection conn;
    connect(conn, *peer);
    tools.setMessageLimit(limit);
    analyzer.crossCheck = false;
    std::string buffer;
    int state = -1;
    EXPECT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 5000), 0);
    expectLoopError(tools, 5, "message too large", "more than 1048576 bytes");
    EXPECT_GT(buffer.size(), limit);
    EXPECT_LE(buffer.size(), limit + TConnection::sslBlockSize);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadLoopTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 1 ? "Tls" : "Plain"; });

class ReadLoopPlainTest : public NetTest {
protected:
    EndLineAnalyzer analyzer;
    TNetTools tools;
};

// The buffer is analyzed once before any read, so a complete one returns 1 even with a silent peer
// and a time limit of 0.
TEST_F(ReadLoopPlainTest, CompleteBufferReturnsWithoutReading) {
    Peer peer({"silent"});
    TConnection conn;
    ASSERT_EQ(conn.connect("127.0.0.1", peer.port(), 0, 1), 1);
    std::string buffer = "x\nEND\n";
    int state = -1;
    EXPECT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 0, 0), 1);
    EXPECT_EQ(state, 5);
    EXPECT_EQ(buffer, "x\nEND\n");
    EXPECT_EQ(analyzer.calls, 1);
}

// The END line in the same text does not help: once the analyzer fails, the loop gives up with
// number 4.
TEST_F(ReadLoopPlainTest, AnalyzerFailureEndsTheLoop) {
    Peer peer({"send", "--text", "BAD\\nEND\\n"});
    TConnection conn;
    ASSERT_EQ(conn.connect("127.0.0.1", peer.port(), 0, 1), 1);
    std::string buffer;
    int state = -1;
    EXPECT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 5000), 0);
    LastError e = lastErrorOf(tools);
    EXPECT_EQ(e.errorNo, 4);
    EXPECT_EQ(e.message, "error in protocol analyzer");
    EXPECT_EQ(e.desc, "");
    EXPECT_EQ(state, 1);
}

// Arguments are checked before the buffer is cleared or analyzed. The state is still reset, from
// 77 to 0, while the buffer keeps even its complete message.
TEST_F(ReadLoopPlainTest, BadArgumentsAreRecordedBeforeAnythingIsRead) {
    struct Row {
        const char* name;
        bool withConnection;
        bool withAnalyzer;
        int clearBuffer;
        int errorNo;
        const char* message;
        const char* desc;
    };
    const std::vector<Row> rows = {
        {"clearBuffer 2", true, true, 2, 20, "invalid value for clearBuffer",
         "value must be 0 or 1 and not 2"},
        {"clearBuffer -1", true, true, -1, 20, "invalid value for clearBuffer",
         "value must be 0 or 1 and not -1"},
        {"no connection", false, true, 0, 1, "assertion failure", "conn=NULL"},
        {"no analyzer", true, false, 0, 2, "assertion failure", "analyzer=NULL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Never connected, so a loop that went on to read would fail with another error number.
        TConnection conn;
        TNetTools loop;
        std::string buffer = "kept\nEND\n";
        int state = 77;
        EXPECT_EQ(loop.readUntilStateIs(4, row.withAnalyzer ? &analyzer : nullptr,
                                        row.withConnection ? &conn : nullptr, buffer, state,
                                        row.clearBuffer, 10),
                  0);
        LastError e = lastErrorOf(loop);
        EXPECT_EQ(e.location, kLocation);
        EXPECT_EQ(e.errorNo, row.errorNo);
        EXPECT_EQ(e.message, row.message);
        EXPECT_EQ(e.desc, row.desc);
        EXPECT_EQ(state, 0);
        EXPECT_EQ(buffer, "kept\nEND\n");
    }
    EXPECT_EQ(analyzer.calls, 0);
}

} // namespace
