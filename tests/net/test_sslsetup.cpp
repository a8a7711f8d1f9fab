// The process-wide TLS set-up: each case starts without a context and with the environment's
// trust paths as it found them.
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
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

using nettest::Peer;
using nettest::SServer;

namespace {

const char* const kTrustVariables[] = {"SSL_CERT_FILE", "SSL_CERT_DIR"};

class SslSetUpTest : public NetTest {
protected:
    void SetUp() override {
        finallizeSSL();
        for (const char* name : kTrustVariables) {
            const char* value = std::getenv(name);
            saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        finallizeSSL();
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i])
                ::setenv(kTrustVariables[i], saved[i]->c_str(), 1);
            else
                ::unsetenv(kTrustVariables[i]);
        }
    }

    std::vector<std::string> tlsEcho() const {
        return {"echo", "--cert", cert("host.pem"), "--key", cert("host.key")};
    }

    // A folder for the environment to name, holding the certificates under their hashed names.
    std::string hashedFolder(const std::string& name, const std::vector<std::string>& pems) const {
        const std::string folder = workDir.path() + "/" + name;
        std::filesystem::create_directory(folder);
        for (const std::string& pem : pems)
            nettest::copyFile(cert(pem), folder + "/" + hashedName(cert(pem)));
        return folder;
    }

    // Certificates one after the other in one file, as a bundle holds them.
    void writeBundle(const std::string& path, const std::vector<std::string>& pems) const {
        std::ofstream bundle(path, std::ios::binary | std::ios::trunc);
        for (const std::string& pem : pems)
            bundle << std::ifstream(cert(pem), std::ios::binary).rdbuf();
        if (!bundle)
            throw std::runtime_error("cannot write the bundle " + path);
    }

    // The name under which a store folder holds a certificate: the hash of its subject.
    static std::string hashedName(const std::string& pemPath) {
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pemPath.c_str(), "r"), std::fclose);
        if (!file)
            throw std::runtime_error("cannot read " + pemPath);
        std::unique_ptr<X509, void (*)(X509*)> x509(
            PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
        if (!x509)
            throw std::runtime_error("no certificate in " + pemPath);
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(x509.get()));
        return name;
    }

private:
    std::vector<std::optional<std::string>> saved;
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
    const std::string store = hashedFolder("store", {});
    ::unsetenv("SSL_CERT_FILE");
    ::setenv("SSL_CERT_DIR", store.c_str(), 1);

    TConnection refused;
    EXPECT_EQ(refused.connect("localhost", peer.port(), 1, 1), 0) << "no issuer known yet";
    EXPECT_EQ(lastErrorOf(refused).message, "SSL_connect failed");

    nettest::copyFile(cert("ca.pem"), store + "/" + hashedName(cert("ca.pem")));
    TConnection trusted;
    ASSERT_EQ(trusted.connect("localhost", peer.port(), 1, 1), 1) << lastErrorOf(trusted).desc;
    EXPECT_TRUE(echoes(trusted, "through the system's store"));
}

// The system's store is its folder and its bundle file, or what the environment names in their
// place; the CA in any of them vouches for its servers, and every other verdict stays as it is.
// Each row puts its own system store in place, in a mount namespace of its own.
TEST_F(SslSetUpTest, SystemStoreTakenAsOpenSslsDefaultPathsHaveIt) {
    nettest::copyFile(cert("ssl.pem"), "ssl.pem");
    struct Server {
        const char* name;
        std::unique_ptr<SServer> server;
    };
    // The last sends its intermediate CA along, as most servers do.
    std::vector<Server> peers;
    for (auto [name, stem] : {std::pair{"valid", "host"},
                              {"expired", "expired"},
                              {"wrong host", "other"},
                              {"unknown CA", "unknown"},
                              {"valid, intermediate CA sent", "chained"}}) {
        std::vector<std::string> args{"-cert", cert(std::string(stem) + ".pem"), "-key",
                                      cert(std::string(stem) + ".key")};
        if (std::string(stem) == "chained")
            args.insert(args.end(), {"-cert_chain", cert("inter.pem")});
        peers.push_back({name, std::make_unique<SServer>(args)});
    }
    const std::string trusted = "valid: connected\n"
                                "expired: certificate has expired\n"
                                "wrong host: hostname mismatch\n"
                                "unknown CA: unable to get local issuer certificate\n"
                                "valid, intermediate CA sent: connected\n";
    const std::string noIssuer =
        "valid: unable to get local issuer certificate\n"
        "expired: unable to get local issuer certificate\n"
        "wrong host: unable to get local issuer certificate\n"
        "unknown CA: unable to get local issuer certificate\n"
        "valid, intermediate CA sent: unable to get local issuer certificate\n";

    // Where the test CA is; every folder and bundle also holds a certificate that vouches for
    // none of the servers.
    enum Place {
        nowhere,
        systemFolder,
        systemBundle,
        both,
        namedFile,
        namedFolder,
        systemBundleNamed
    };
    struct Row {
        const char* name;
        Place place;
        const std::string& expected;
    };
    const std::vector<Row> rows = {
        {"system folder only", systemFolder, trusted},
        {"system bundle only", systemBundle, trusted},
        {"system folder and bundle", both, trusted},
        {"bundle named in the environment", namedFile, trusted},
        {"folder named in the environment", namedFolder, trusted},
        {"system bundle named, folder elsewhere", systemBundleNamed, trusted},
        {"CA nowhere", nowhere, noIssuer},
    };
    const std::string systemFile = X509_get_default_cert_file();
    const std::string systemDir = X509_get_default_cert_dir();
    const std::string opensslDir = std::filesystem::path(systemFile).parent_path().string();
    ASSERT_EQ(systemDir.rfind(opensslDir + "/", 0), 0u)
        << "the system's folder " << systemDir << " lies outside " << opensslDir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string result;
        const bool ran = nettest::runWithPrivateMounts(
            {},
            [&]() -> std::string {
                if (::mount("webdesk-trust", opensslDir.c_str(), "tmpfs", 0, nullptr) != 0)
                    return "FAILED: mounting a folder over " + opensslDir;
                for (const char* name : kTrustVariables)
                    ::unsetenv(name);
                std::filesystem::create_directories(systemDir);
                const bool inFolder = row.place == systemFolder || row.place == both;
                const bool inBundle = row.place == systemBundle || row.place == both ||
                                      row.place == systemBundleNamed;
                for (const char* pem :
                     inFolder ? std::vector{"self.pem", "ca.pem"} : std::vector{"self.pem"})
                    nettest::copyFile(cert(pem), systemDir + "/" + hashedName(cert(pem)));
                writeBundle(systemFile, inBundle ? std::vector<std::string>{"self.pem", "ca.pem"}
                                                 : std::vector<std::string>{"self.pem"});
                if (row.place == namedFile) {
                    writeBundle(workDir.path() + "/named.pem", {"self.pem", "ca.pem"});
                    ::setenv("SSL_CERT_FILE", (workDir.path() + "/named.pem").c_str(), 1);
                }
                if (row.place == namedFolder)
                    ::setenv("SSL_CERT_DIR", hashedFolder("named", {"self.pem", "ca.pem"}).c_str(),
                             1);
                if (row.place == systemBundleNamed) {
                    ::setenv("SSL_CERT_FILE", systemFile.c_str(), 1);
                    ::setenv("SSL_CERT_DIR", hashedFolder("elsewhere", {"self.pem"}).c_str(), 1);
                }
                std::string outcome;
                for (const Server& peer : peers) {
                    TConnection conn;
                    const int connected = conn.connect("localhost", peer.server->port(), 1, 1);
                    outcome += std::string(peer.name) + ": " +
                               (connected ? "connected" : lastErrorOf(conn).desc) + "\n";
                }
                return outcome;
            },
            result);
        ASSERT_TRUE(ran) << "these cases need a mount namespace of their own: " << result;
        EXPECT_EQ(result, row.expected);
    }
}

// The server sends its intermediate CA cross-signed by a root that nobody trusts, while the
// bundle holds that CA as a root of its own: the bundle is asked for the leaf's issuer before
// the chain goes on through the certificate the server sent.
TEST_F(SslSetUpTest, BundleAskedBeforeAChainGoesOnThroughTheServersCertificates) {
    SServer server({"-cert", cert("chained.pem"), "-key", cert("chained.key"), "-cert_chain",
                    cert("inter-cross.pem")});
    nettest::copyFile(cert("ssl.pem"), "ssl.pem");
    writeBundle(workDir.path() + "/bundle.pem", {"self.pem", "inter-root.pem"});
    ::setenv("SSL_CERT_FILE", (workDir.path() + "/bundle.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", hashedFolder("empty", {}).c_str(), 1);
    TConnection trusted;
    EXPECT_EQ(trusted.connect("localhost", server.port(), 1, 1), 1) << lastErrorOf(trusted).desc;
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
    Peer peer(tlsEcho());
    // With the CA only in a bundle, the threads' first chains all ask for it at once.
    for (const bool fromBundle : {false, true}) {
        SCOPED_TRACE(fromBundle ? "CA in the bundle" : "CA in the local trust file");
        finallizeSSL();
        if (fromBundle) {
            std::filesystem::remove("cacert.pem");
            writeBundle(workDir.path() + "/bundle.pem", {"self.pem", "ca.pem"});
            ::setenv("SSL_CERT_FILE", (workDir.path() + "/bundle.pem").c_str(), 1);
            ::setenv("SSL_CERT_DIR", hashedFolder("empty", {}).c_str(), 1);
        } else {
            installClientFiles();
        }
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
}

} // namespace
