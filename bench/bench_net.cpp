// Reading a whole message through readUntilStateIs against reading the same bytes from the same
// loopback peer with bare recv / SSL_read in the same block sizes. The counter "ratio" is the
// loop's time over the bare read's; it must stay flat as the message grows (linear work).
#include "endlineanalyzer.h"
#include "nettestsupport.h"
#include "tconnection.h"
#include "tnettools.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Asks pemPasswordCallback directly, with the arguments OpenSSL would hand it, so that the
// certificates are made under the phrase the connection code uses. The returned length bounds the
// string, not a terminator.
std::string passPhrase() {
    char buf[64] = {};
    int length = pemPasswordCallback(buf, sizeof buf, 0, nullptr);
    return std::string(buf, static_cast<std::size_t>(length));
}

// The working folder with "ssl.pem" and "cacert.pem", made once before the first run.
struct Environment {
    Environment() : certs(nettest::certificateDir(passPhrase())) {
        nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
    }
    // Must stay declared before certs: members are initialised in declaration order, and the
    // folder has to exist before the certificates are made and copied.
    nettest::TempWorkDir workDir;
    std::string certs;
};

Environment& environment() {
    // Built on the first call. Each benchmark calls this before it starts a server or opens a
    // connection, since both TLS ends need the files.
    static Environment env;
    return env;
}

// Serves each accepted connection with the server-side connection: writes the message, then
// waits for the client to close.
class MessageServer {
public:
    MessageServer(int mode, std::size_t size) : message(nettest::testMessage(size)) {
        // Started in the constructor's body, when the listener, the message and the stop flag are
        // all initialised. The lambda holds this, so the object must not move while the thread
        // runs.
        thread = std::thread([this, mode] { run(mode); });
    }
    ~MessageServer() {
        stop = true;
        thread.join();
    }
    int port() const { return listener.port(); }

private:
    void run(int mode) {
        // Clients are served one after another: the next is accepted only once the read loop of
        // the one before has ended.
        while (!stop) {
            int fd = listener.accept(100);
            if (fd < 0)
                continue;
            TConnection conn(fd, mode);
            if (!conn.write(message, 240000))
                continue;
            std::string sink;
            int count = 0;
            // The message is already out; these reads only hold the connection open until one
            // fails or stop is set. The short timeout lets the loop look at stop regularly.
            while (!stop &&
                   (mode == 1 ? conn.readSSL(sink, count, 100) : conn.read(sink, count, 100)))
                sink.clear();
        }
    }

    nettest::Listener listener;
    std::string message;
    // Atomic because the destructor sets it on the benchmark's thread while the server thread
    // polls it.
    std::atomic<bool> stop{false};
    std::thread thread;
};

double readThroughLoop(int mode, int port, std::size_t size) {
    TConnection conn;
    if (!conn.connect("localhost", port, mode, 1))
        throw std::runtime_error("connect failed");
    EndLineAnalyzer analyzer;
    analyzer.crossCheck = false;
    TNetTools tools;
    std::string buffer;
    int state = 0;
    // Connecting and, in mode 1, the handshake are left out of the time, here and in readBare, so
    // the ratio compares reading alone.
    auto start = Clock::now();
    int ok = tools.readUntilStateIs(4, &analyzer, &conn, buffer, state, 1, 5000);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A read that ended early would look fast, so anything but the full size counts as a failure.
    if (!ok || buffer.size() != size)
        throw std::runtime_error("loop read failed");
    return seconds;
}

// The reference: a blocking socket, and a bare receive per block appended to a string.
double readBare(int mode, int port, std::size_t size) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bare connect failed");
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    if (mode == 1) {
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx, "cacert.pem", nullptr);
        // With SSL_VERIFY_PEER the handshake fails unless the server's chain verifies against
        // cacert.pem.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // This only names the wanted host to the server; SSL_set1_host below is what makes
        // verification compare the certificate's name. Both must precede SSL_connect.
        SSL_set_tlsext_host_name(ssl, "localhost");
        SSL_set1_host(ssl, "localhost");
        if (SSL_connect(ssl) != 1)
            throw std::runtime_error("bare handshake failed");
    }
    const int blockSize = mode == 1 ? TConnection::sslBlockSize : TConnection::plainBlockSize;
    // Serves both modes, so plainBlockSize must not exceed sslBlockSize.
    char block[TConnection::sslBlockSize];
    std::string buffer;
    auto start = Clock::now();
    // Ends by byte count: the server keeps the connection open after the message, so waiting for
    // its end would block.
    while (buffer.size() < size) {
        int r = mode == 1 ? SSL_read(ssl, block, blockSize)
                          : static_cast<int>(::recv(fd, block, blockSize, 0));
        // Zero means the peer closed before the whole message came, which is as much a failure as
        // a negative result.
        if (r <= 0)
            throw std::runtime_error("bare read failed");
        buffer.append(block, static_cast<std::size_t>(r));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Both calls accept null, which is what the plain mode passes.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return seconds;
}

void BM_ReadUntilStateIs(benchmark::State& state) {
    environment();
    const int mode = static_cast<int>(state.range(0));
    // MiB to bytes: 4 becomes 4 x 1048576 = 4194304.
    const std::size_t size = static_cast<std::size_t>(state.range(1)) << 20;
    MessageServer server(mode, size);
    double loopTotal = 0, bareTotal = 0;
    for (auto _ : state) {
        // The two reads take turns within one iteration, so that a change in the machine's load
        // falls on both.
        double loop = readThroughLoop(mode, server.port(), size);
        double bare = readBare(mode, server.port(), size);
        loopTotal += loop;
        bareTotal += bare;
        // Only the loop's time counts as the iteration's; the bare read shows up in the counters
        // alone.
        state.SetIterationTime(loop);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    // A ratio of sums, not a mean of ratios: 2.4 s against 2.0 s in total gives 1.2, however the
    // single iterations varied.
    state.counters["ratio"] = loopTotal / bareTotal;
    state.counters["bare_ms"] = 1000 * bareTotal / static_cast<double>(state.iterations());
    state.SetLabel(mode == 1 ? "tls" : "plain");
}

// Six runs, each mode with each size. Manual time is required because the body also holds connects
// and the bare read.
BENCHMARK(BM_ReadUntilStateIs)
    ->ArgNames({"mode", "MiB"})
    ->ArgsProduct({{0, 1}, {1, 4, 16}})
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
