// A whole download of the update library (request, Base64 reply, XML, file written and renamed)
// against a bare TLS read of the same file bytes from a loopback peer, in the same run. The
// counter "ratio" is the download's time over the bare read's; it must stay flat as the file
// grows.
#include "nettestsupport.h"
#include "tconnection.h"
#include "updateserver.h"
#include "updkitstate.h"

#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <openssl/ssl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string passPhrase() {
    char buf[64] = {};
    int length = pemPasswordCallback(buf, sizeof buf, 0, nullptr);
    return std::string(buf, static_cast<std::size_t>(length));
}

struct Environment {
    Environment() : certs(nettest::certificateDir(passPhrase())) {
        nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
    }
    nettest::TempWorkDir workDir;
    std::string certs;
};

Environment& environment() {
    static Environment env;
    return env;
}

// The reference: the peer sends the same bytes over TLS; a bare SSL_read loop takes them.
double readBare(int port, std::size_t size) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, "cacert.pem", nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int sock = nettest::connectToLoopback(port);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, sock);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    if (SSL_connect(ssl) != 1)
        throw std::runtime_error("bare handshake failed");
    char block[TConnection::sslBlockSize];
    std::string buffer;
    auto start = Clock::now();
    while (buffer.size() < size) {
        int r = SSL_read(ssl, block, sizeof block);
        if (r <= 0)
            throw std::runtime_error("bare read failed");
        buffer.append(block, static_cast<std::size_t>(r));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(sock);
    return seconds;
}

void BM_Download(benchmark::State& state) {
    Environment& env = environment();
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1000 * 1000;
    const std::string sizeText = std::to_string(size);
    UpdateServer server(env.certs, "host");
    // Base64 on one line keeps a 50 MB file's reply under the reading loop's size cap.
    server.setConfig(QJsonObject{
        {"files", QJsonObject{{"big.bin", QJsonObject{{"size", static_cast<double>(size)},
                                                      {"style", "single"}}}}}});
    nettest::Peer peer({"send", "--size", sizeText, "--cert", env.certs + "/host.pem", "--key",
                        env.certs + "/host.key"});
    theDownloadClient.setServer("localhost", server.port(), 1);
    theDownloadClient.downloadFile("p", "big.bin"); // warms the server's cache
    double downloadTotal = 0, bareTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (theDownloadClient.downloadFile("p", "big.bin") != 1 ||
            std::filesystem::file_size("big.bin") != size)
            throw std::runtime_error("download failed");
        double download = std::chrono::duration<double>(Clock::now() - start).count();
        double bare = readBare(peer.port(), size);
        downloadTotal += download;
        bareTotal += bare;
        state.SetIterationTime(download);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["ratio"] = downloadTotal / bareTotal;
    state.counters["bare_ms"] = 1000 * bareTotal / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Download)
    ->ArgName("MB")
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
