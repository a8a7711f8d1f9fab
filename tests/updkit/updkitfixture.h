// Fixture of the update library's tests: a working directory of its own with the client's
// certificate and trust files, an update server on loopback and a notifier that answers.
#pragma once

#include "nettestsupport.h"
#include "recordingnotifier.h"
#include "tconnection.h"
#include "updateserver.h"
#include "updkitstate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <openssl/evp.h>
#include <string>

inline std::string passPhrase() {
    char buf[64] = {};
    int length = pemPasswordCallback(buf, sizeof buf, 0, nullptr);
    return std::string(buf, static_cast<std::size_t>(length));
}

// Base64 of bytes from OpenSSL itself, the tests' oracle.
inline std::string base64Of(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Names in the working directory besides the client's own two files.
inline std::vector<std::string> workDirEntries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename() != "ssl.pem" && e.path().filename() != "cacert.pem")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdkitTest : public ::testing::Test {
protected:
    UpdkitTest() : certs(nettest::certificateDir(passPhrase())) {
        nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
        downloadSilent = 0;
    }
    ~UpdkitTest() override {
        updkitTimings().replyTimeoutMs = 240000;
        TConnection::timings().handshakeTimeoutMs = 30000;
    }

    // A server with the given certificate that both client objects are pointed at.
    void startServer(const std::string& certName = "host") {
        server = std::make_unique<UpdateServer>(certs, certName);
        theUpdateClient.setServer("localhost", server->port(), 1);
        theDownloadClient.setServer("localhost", server->port(), 1);
    }

    nettest::TempWorkDir workDir;
    std::string certs;
    RecordingNotifier notifier;
    std::unique_ptr<UpdateServer> server;
};
