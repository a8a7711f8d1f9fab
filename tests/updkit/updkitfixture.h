// Fixture of the update library's tests: a working directory of its own with the client's
// certificate and trust files, an update server on loopback and a notifier that answers.
#pragma once

#include "nettestsupport.h"
#include "recordingnotifier.h"
#include "tconnection.h"
#include "updateserver.h"
#include "updkitstate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <string>

#include "tdownloadclient.h"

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

inline std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

inline std::list<std::string> fileList(const TDownloadClient& client) {
    std::list<std::string> names{"stale"};
    client.getFileList(names);
    return names;
}

inline // A copy of a real program, with a package note holding json when there is one.
    void
    makeProduct(const std::string& path, const std::optional<std::string>& json) {
    nettest::copyFile("/bin/true", path);
    if (!json)
        return;
    std::string desc = *json + '\0';
    std::string note(12, '\0');
    const std::uint32_t header[3] = {4, static_cast<std::uint32_t>(desc.size()), 0xcafe1a7e};
    std::memcpy(note.data(), header, sizeof header);
    note += std::string("FDO", 4) + desc + std::string((4 - desc.size() % 4) % 4, '\0');
    writeFile(path + ".note", note);
    const std::string command = "objcopy --add-section .note.package='" + path +
                                ".note' --set-section-flags .note.package=contents,readonly '" +
                                path + "' && rm '" + path + ".note'";
    ASSERT_EQ(std::system(command.c_str()), 0);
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
