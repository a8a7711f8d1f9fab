// Fixture of the connection tests: every test runs in a working directory of its own, which
// holds "ssl.pem" and "cacert.pem" when the test asks for them.
#pragma once

#include "nettestsupport.h"
#include "tconnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

struct LastError {
    std::string location;
    int errorNo = -1;
    std::string message;
    std::string desc;
};

inline LastError lastErrorOf(TPXError& list) {
    LastError e;
    list.getLastError(e.location, e.errorNo, e.message, e.desc);
    return e;
}

// The pass phrase of the connection layer, asked from its own callback so that no test repeats
// it where it could be printed.
inline std::string passPhrase() {
    char buf[64] = {};
    int length = pemPasswordCallback(buf, sizeof buf, 0, nullptr);
    return std::string(buf, static_cast<std::size_t>(length));
}

inline long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

class NetTest : public ::testing::Test {
protected:
    NetTest() : certs(nettest::certificateDir(passPhrase())) {}
    ~NetTest() override {
        auto& t = TConnection::timings();
        t.connectTimeoutMs = 5000;
        t.handshakeTimeoutMs = 30000;
        t.writeWaitMs = 120000;
    }

    // The client's certificate file and the trust list of the test CA.
    void installClientFiles(const std::string& sslPem = "ssl.pem") {
        nettest::copyFile(certs + "/" + sslPem, "ssl.pem");
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
    }
    std::string cert(const std::string& name) const { return certs + "/" + name; }

    nettest::TempWorkDir workDir;
    std::string certs;
};
