// The TLS set-up runs once per process: these tests need a process whose set-up has not run
// yet (CTest starts one per test).
#include "endlineanalyzer.h"
#include "netfixture.h"
#include "nettestsupport.h"
#include "tconnection.h"
#include "tnettools.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using nettest::Peer;

namespace {

class SslSetUpTest : public NetTest {
protected:
    std::vector<std::string> tlsEcho() const {
        return {"echo", "--cert", cert("host.pem"), "--key", cert("host.key")};
    }
};

// Writes a line and reads it back through the loop.
bool echoes(TConnection& conn, const std::string& line) {
    if (!conn.write(line + "\nEND\n", 240000))
        return false;
    EndLineAnalyzer analyzer;
    TNetTools tools;
    std::string buffer;
    int state = 0;
    return tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 5000) == 1 &&
           buffer == line + "\nEND\n";
}

TEST_F(SslSetUpTest, FailedSetUpIsTriedAgainByTheNextConnection) {
    Peer peer(tlsEcho());
    struct Row {
        const char* name;
        const char* sslPem; // nullptr: no file
        bool connects;
    };
    const std::vector<Row> rows = {
        {"no ssl.pem", nullptr, false},
        {"key under another pass phrase", "ssl-wrongpass.pem", false},
        {"ssl.pem in place", "ssl.pem", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sslPem)
            installClientFiles(row.sslPem);
        const int descriptors = nettest::openDescriptorCount();
        TConnection conn;
        int result = conn.connect("localhost", peer.port(), 1, 1);
        if (row.connects) {
            ASSERT_EQ(result, 1) << lastErrorOf(conn).desc;
            EXPECT_TRUE(echoes(conn, "after the set-up"));
            continue;
        }
        EXPECT_EQ(result, 0);
        LastError e = lastErrorOf(conn);
        EXPECT_EQ(e.location, ".\\tconnection.cpp:connect");
        EXPECT_EQ(e.errorNo, 7);
        EXPECT_EQ(e.message, "can not initialize SSL library");
        EXPECT_EQ(conn.isConnected(), 0);
        EXPECT_EQ(nettest::openDescriptorCount(), descriptors) << "the TCP socket stayed open";
    }
}

// Without a local trust file only the system's store vouches for the server: its folder is read
// when a chain asks for an issuer, so a certificate that comes to the folder later counts then.
TEST_F(SslSetUpTest, SystemStoreFolderReadWhenAChainAsks) {
    Peer peer(tlsEcho());
    nettest::copyFile(cert("ssl.pem"), "ssl.pem");
    const std::string store = workDir.path() + "/store";
    std::filesystem::create_directory(store);
    ::unsetenv("SSL_CERT_FILE");
    ::setenv("SSL_CERT_DIR", store.c_str(), 1);

    TConnection refused;
    EXPECT_EQ(refused.connect("localhost", peer.port(), 1, 1), 0) << "no issuer known yet";
    EXPECT_EQ(lastErrorOf(refused).message, "SSL_connect failed");

    // The folder's name for a certificate is the hash of its subject.
    std::unique_ptr<FILE, int (*)(FILE*)> ca(std::fopen(cert("ca.pem").c_str(), "r"), std::fclose);
    ASSERT_TRUE(ca);
    X509* issuer = PEM_read_X509(ca.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(issuer, nullptr);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(issuer));
    X509_free(issuer);
    nettest::copyFile(cert("ca.pem"), store + "/" + name);

    TConnection trusted;
    ASSERT_EQ(trusted.connect("localhost", peer.port(), 1, 1), 1) << lastErrorOf(trusted).desc;
    EXPECT_TRUE(echoes(trusted, "through the system's store"));
    ::unsetenv("SSL_CERT_DIR");
}

// A bundle that the environment names in place of the system's own is read as named.
TEST_F(SslSetUpTest, BundleNamedInTheEnvironmentTrusted) {
    Peer peer(tlsEcho());
    nettest::copyFile(cert("ssl.pem"), "ssl.pem");
    const std::string store = workDir.path() + "/empty-store";
    std::filesystem::create_directory(store);
    ::setenv("SSL_CERT_DIR", store.c_str(), 1);
    ::setenv("SSL_CERT_FILE", cert("ca.pem").c_str(), 1);
    TConnection trusted;
    const int result = trusted.connect("localhost", peer.port(), 1, 1);
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    ASSERT_EQ(result, 1) << lastErrorOf(trusted).desc;
    EXPECT_TRUE(echoes(trusted, "through the named bundle"));
}

TEST_F(SslSetUpTest, FreedContextOutlivedByItsConnectionsAndBuiltAnew) {
    installClientFiles();
    Peer peer(tlsEcho());
    TConnection before;
    ASSERT_EQ(before.connect("localhost", peer.port(), 1, 1), 1) << lastErrorOf(before).desc;
    finallizeSSL();
    EXPECT_TRUE(echoes(before, "made before"));
    TConnection after;
    ASSERT_EQ(after.connect("localhost", peer.port(), 1, 1), 1) << lastErrorOf(after).desc;
    EXPECT_TRUE(echoes(after, "made after"));
}

TEST_F(SslSetUpTest, FirstConnectionsOfManyThreadsAtOnce) {
    installClientFiles();
    Peer peer(tlsEcho());
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::atomic<int> succeeded{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            TConnection conn;
            start.arrive_and_wait();
            if (!conn.connect("localhost", peer.port(), 1, 3)) {
                failures[i] = lastErrorOf(conn).message + " " + lastErrorOf(conn).desc;
                return;
            }
            if (echoes(conn, "thread " + std::to_string(i)))
                ++succeeded;
            else
                failures[i] = "echo differs";
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(succeeded, kThreads);
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(failures[i], "") << "thread " << i;
}

} // namespace
