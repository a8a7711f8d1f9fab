// The update library's build of the connection and the loop, over both modes.
#include "endlineanalyzer.h"
#include "netfixture.h"
#include "nettestsupport.h"
#include "tconnection.h"
#include "tnettools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sends the same 100000-byte message through an echoing peer in each mode; only mode 1 gives the
// peer a certificate and key. The read asks for state 4 but ends in state 5, so a state past the
// requested one also ends the wait.
TEST_F(NetTest, UpdateBuildConnectsWritesAndReadsInBothModes) {
    installClientFiles();
    for (int mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<std::string> args{"echo"};
        if (mode == 1)
            args.insert(args.end(), {"--cert", cert("host.pem"), "--key", cert("host.key")});
        nettest::Peer peer(args);
        TConnection conn;
        ASSERT_EQ(conn.connect("localhost", peer.port(), mode, 3), 1) << lastErrorOf(conn).desc;
        const std::string message = nettest::testMessage(100000);
        ASSERT_EQ(conn.write(message, 240000), 1);
        EndLineAnalyzer analyzer;
        TNetTools tools;
        std::string buffer;
        int state = 0;
        ASSERT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 5000), 1);
        EXPECT_EQ(state, 5);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both 100000-byte strings.
        EXPECT_TRUE(buffer == message);
        EXPECT_EQ(analyzer.mismatches, 0);
    }
}

TEST_F(NetTest, UpdateBuildRefusesAnUntrustedServer) {
    installClientFiles();
    nettest::Peer peer({"echo", "--cert", cert("self.pem"), "--key", cert("self.key")});
    TConnection conn;
    // The refusal must come from connect itself, before any data is written, and the error entry
    // must carry the reason as its text.
    EXPECT_EQ(conn.connect("localhost", peer.port(), 1, 1), 0);
    LastError e = lastErrorOf(conn);
    EXPECT_EQ(e.errorNo, 10);
    EXPECT_EQ(e.desc, "self-signed certificate");
}

} // namespace
