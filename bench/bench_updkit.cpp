// A whole download of the update library (connection, request, reply read, XML, Base64 decoded,
// file written and renamed) against a bare TLS transfer of the same reply bytes from the same
// update server, in the same run. The bare client connects, sends the same request and reads
// until the server closes, keeping the bytes and nothing more. The counter "ratio" is the
// download's time over the bare transfer's (each the median of its rounds); it must stay flat as
// the file grows. The download also writes the file and flushes it to disk before renaming it
// over the old one, which no read does: a bare write of the file's bytes from memory, flushed and
// renamed over the file that the round before left, timed in the same run, is its part of its own
// ("write_ms", "ratio_with_write": the download over the bare transfer and that write together).
// The reply carries the file as Base64 lines, which the download decodes and the read does not: a
// bare decoder over the same lines (a table lookup per character, no checks), timed in the same
// run, is that part ("decode_ms", "ratio_with_parts": the download over the transfer, the write and
// the decode together). Afterwards one download of each size runs in a child process of its own,
// whose peak resident memory (getrusage) is printed beside that of a bare transfer of the same
// reply.
// The reply reader alone (BM_ReplyAtTheBound) reads a download reply at its size bound, plain and
// with character references (one in a short field, or the whole file's text written as
// references), against the plain reply read in the same run ("ratio"); the peak memory of each
// reading is printed as well.
#include "nettestsupport.h"
#include "tconnection.h"
#include "treplydocument.h"
#include "updateserver.h"
#include "updkitprotocol.h"
#include "updkitstate.h"

#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <openssl/ssl.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string passPhrase() {
    char buf[64] = {};
    int length = pemPasswordCallback(buf, sizeof buf, 0, nullptr);
    return std::string(buf, static_cast<std::size_t>(length));
}

std::string fileName(std::size_t megabytes) {
    return "big" + std::to_string(megabytes) + ".bin";
}

// One update server for all sizes, with a generated file per size in the server's usual form:
// Base64 lines of 76 characters.
struct Environment {
    Environment()
        : certs(nettest::certificateDir(passPhrase())), server(certs, "host"),
          context(SSL_CTX_new(TLS_client_method())) {
        nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
        QJsonObject files;
        for (std::size_t megabytes : {1, 10, 50})
            files[QString::fromStdString(fileName(megabytes))] =
                QJsonObject{{"size", static_cast<double>(megabytes * 1000 * 1000)}};
        server.setConfig(QJsonObject{{"files", files}});
        theDownloadClient.setServer("localhost", server.port(), 1);
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_load_verify_locations(context, "cacert.pem", nullptr);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    ~Environment() { SSL_CTX_free(context); }
    nettest::TempWorkDir workDir;
    std::string certs;
    UpdateServer server;
    SSL_CTX* context;
};

Environment& environment() {
    static Environment env;
    return env;
}

// The reference: the same request over a verified TLS connection, the reply read whole into a
// buffer of the reply's size when that is known (as the download sizes its buffer by the
// reply's length). Returns the seconds taken and the number of reply bytes.
double transferBare(Environment& env, const std::string& request, std::size_t& received,
                    std::string* kept = nullptr, std::size_t expected = 0) {
    auto start = Clock::now();
    int sock = nettest::connectToLoopback(env.server.port());
    SSL* ssl = SSL_new(env.context);
    SSL_set_fd(ssl, sock);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    if (SSL_connect(ssl) != 1 ||
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0)
        throw std::runtime_error("bare request failed");
    char block[16384];
    std::string reply;
    reply.reserve(expected);
    for (;;) {
        int r = SSL_read(ssl, block, sizeof block);
        if (r <= 0)
            break;
        reply.append(block, static_cast<std::size_t>(r));
    }
    SSL_free(ssl);
    ::close(sock);
    received = reply.size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (kept)
        *kept = std::move(reply);
    return seconds;
}

// The reference of the decoding: the plainest decoder, a table lookup per character that
// passes over the line ends and checks nothing, through the reply's text of the file.
double decodeBare(const std::string& text, std::size_t expected, std::string& bytes) {
    static const auto values = [] {
        std::array<signed char, 256> table{};
        table.fill(-1);
        const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return table;
    }();
    bytes.assign(text.size() / 4 * 3 + 3, '\0');
    auto start = Clock::now();
    std::size_t written = 0;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int v = values[static_cast<unsigned char>(c)];
        if (v < 0)
            continue;
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        if (++held == 4) {
            bytes[written] = static_cast<char>(bits >> 16);
            bytes[written + 1] = static_cast<char>(bits >> 8);
            bytes[written + 2] = static_cast<char>(bits);
            written += 3;
            held = 0;
        }
    }
    if (held > 1)
        bytes[written++] = static_cast<char>(bits >> (6 * held - 8));
    if (held > 2)
        bytes[written++] = static_cast<char>(bits >> (6 * held - 16));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (written != expected)
        throw std::runtime_error("bare decode failed");
    bytes.resize(written);
    return seconds;
}

// The Base64 text of the file in a reply.
std::string dataText(const std::string& reply) {
    const std::size_t open = reply.find("<data>");
    const std::size_t close = reply.find("</data>");
    if (open == std::string::npos || close == std::string::npos || close < open)
        throw std::runtime_error("the reply holds no data");
    return reply.substr(open + 6, close - open - 6);
}

double downloadOnce(const std::string& name, std::size_t size) {
    auto start = Clock::now();
    if (theDownloadClient.downloadFile("p", name) != 1)
        throw std::runtime_error("download failed");
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (std::filesystem::file_size(name) != size)
        throw std::runtime_error("download has the wrong size");
    return seconds;
}

// The reference of the file's part: the file's bytes written from memory to a new file, flushed
// to disk and renamed over the file of the same name, which the round before left, as the
// download replaces its file.
double writeBare(const std::string& bytes) {
    auto start = Clock::now();
    int fd = ::open("bare-write.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename("bare-write.tmp", "bare-write.bin") == 0;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok)
        throw std::runtime_error("bare write failed");
    return seconds;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void BM_Download(benchmark::State& state) {
    Environment& env = environment();
    const auto megabytes = static_cast<std::size_t>(state.range(0));
    const std::size_t size = megabytes * 1000 * 1000;
    const std::string name = fileName(megabytes);
    const std::string request =
        makeRequestMessage("GET download HTTP/1.0",
                           makeRequestBody({{"product", "p"}, {"filename", name}, {"data", ""}}));

    // The first request makes the server generate and keep the reply; neither side pays for it.
    std::size_t replySize = 0;
    std::string reply;
    transferBare(env, request, replySize, &reply);
    const std::string text = dataText(reply);
    std::string().swap(reply);
    std::string bytes;
    decodeBare(text, size, bytes);
    downloadOnce(name, size);
    writeBare(bytes);

    // Each measure's median over the rounds: a round that the machine's other work held up
    // moves neither side.
    std::vector<double> downloads, bares, writes, decodes;
    for (auto _ : state) {
        std::size_t received = 0;
        double bare = transferBare(env, request, received, nullptr, replySize);
        if (received != replySize)
            throw std::runtime_error("bare transfer incomplete");
        double download = downloadOnce(name, size);
        decodes.push_back(decodeBare(text, size, bytes));
        writes.push_back(writeBare(bytes));
        downloads.push_back(download);
        bares.push_back(bare);
        state.SetIterationTime(download);
    }
    const double downloadMs = 1000 * median(downloads), bareMs = 1000 * median(bares),
                 writeMs = 1000 * median(writes), decodeMs = 1000 * median(decodes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["download_ms"] = downloadMs;
    state.counters["ratio"] = downloadMs / bareMs;
    state.counters["bare_ms"] = bareMs;
    state.counters["write_ms"] = writeMs;
    state.counters["ratio_with_write"] = downloadMs / (bareMs + writeMs);
    state.counters["decode_ms"] = decodeMs;
    state.counters["ratio_with_parts"] = downloadMs / (bareMs + writeMs + decodeMs);
    state.counters["reply_MB"] = static_cast<double>(replySize) / 1e6;
}

// Fewer rounds for the larger files; a round of the smallest one is short enough to be swayed by
// the machine's other work, so it gets more of them.
BENCHMARK(BM_Download)
    ->ArgName("MB")
    ->Arg(1)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)
    ->ArgName("MB")
    ->Arg(10)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)
    ->ArgName("MB")
    ->Arg(50)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The peak resident memory of a child process that runs work once, in MB, and how far it rose
// above what the child held when it began (the peak is reset to that first).
bool peakOf(const std::function<void()>& work, double& peakMB, double& riseMB) {
    // Whatever stdio holds would be written twice, by the child as well.
    std::fflush(stdout);
    int link[2];
    if (::pipe(link) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(link[0]);
        std::ofstream("/proc/self/clear_refs") << "5";
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        long result[2] = {-1, -1};
        try {
            work();
            ::getrusage(RUSAGE_SELF, &after);
            result[0] = after.ru_maxrss;
            result[1] = after.ru_maxrss - before.ru_maxrss;
        } catch (const std::exception&) {
        }
        (void)!::write(link[1], result, sizeof result);
        ::_exit(0);
    }
    ::close(link[1]);
    long result[2] = {-1, -1};
    const bool read = child > 0 && ::read(link[0], result, sizeof result) == sizeof result;
    ::close(link[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    peakMB = static_cast<double>(result[0]) / 1024;
    riseMB = static_cast<double>(result[1]) / 1024;
    return read && result[0] >= 0;
}

void printPeakMemory() {
    Environment& env = environment();
    for (std::size_t megabytes : {1, 10, 50}) {
        const std::string name = fileName(megabytes);
        const std::string request = makeRequestMessage(
            "GET download HTTP/1.0",
            makeRequestBody({{"product", "p"}, {"filename", name}, {"data", ""}}));
        double downloadPeak = 0, downloadRise = 0, barePeak = 0, bareRise = 0;
        const bool measured = peakOf([&] { downloadOnce(name, megabytes * 1000 * 1000); },
                                     downloadPeak, downloadRise) &&
                              peakOf(
                                  [&] {
                                      std::size_t received = 0;
                                      transferBare(env, request, received);
                                  },
                                  barePeak, bareRise);
        if (measured)
            std::printf("Peak memory, %zu MB: download %.0f MB resident (%.0f MB above its "
                        "start), bare transfer %.0f MB (%.0f MB above its start)\n",
                        megabytes, downloadPeak, downloadRise, barePeak, bareRise);
    }
}

// A download reply of exactly the download's bound: a short status field, then the file as
// Base64 lines. The file's text is written out as character references ("&#65;" for "A") when
// referenced is set, and the status as one when status is.
std::string replyAtTheBound(bool status, bool referenced) {
    std::string body = "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
                       "<status>";
    body += status ? "&#48;" : "0";
    body += "</status><filename>f</filename><data>";
    const std::string tail = "</data></response>";
    std::string line;
    for (int i = 0; i < 16; ++i)
        line += referenced ? "&#65;" : "AAAAA";
    line += '\n';
    body.reserve(downloadReplyLimit);
    while (body.size() + line.size() + tail.size() <= downloadReplyLimit)
        body += line;
    // Filled up to the bound with plain characters that keep the last line whole Base64.
    const std::size_t rest = downloadReplyLimit - tail.size() - body.size();
    body.append(rest / 4 * 4, 'A');
    body.append(rest % 4, ' ');
    body += tail;
    if (body.size() != downloadReplyLimit)
        throw std::runtime_error("the reply is not at the bound");
    return body;
}

struct ReplyCase {
    const char* name;
    bool status;
    bool referenced;
};
constexpr ReplyCase replyCases[] = {
    {"plain", false, false},
    {"status reference", true, false},
    {"file as references", false, true},
};

// One reading as a download reads its reply: the fields, then the file decoded from its text.
double readReply(std::string body) {
    const auto start = Clock::now();
    TReplyDocument reply(std::move(body));
    const bool named = reply.field("filename") == "f" && reply.field("status") == "0";
    std::string bytes;
    const bool decoded = reply.takeBase64Field("data", bytes) == 1 && !bytes.empty();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!named || !decoded)
        throw std::runtime_error("the reply was not read");
    return seconds;
}

void BM_ReplyAtTheBound(benchmark::State& state) {
    const ReplyCase& row = replyCases[state.range(0)];
    state.SetLabel(row.name);
    const std::string plain = replyAtTheBound(false, false);
    const std::string body = replyAtTheBound(row.status, row.referenced);
    std::vector<double> plains, cases;
    for (auto _ : state) {
        plains.push_back(readReply(plain));
        cases.push_back(readReply(body));
        state.SetIterationTime(cases.back());
    }
    state.counters["plain_ms"] = 1000 * median(plains);
    state.counters["read_ms"] = 1000 * median(cases);
    state.counters["ratio"] = median(cases) / median(plains);
}

BENCHMARK(BM_ReplyAtTheBound)
    ->ArgName("case")
    ->DenseRange(0, std::size(replyCases) - 1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void printReplyPeakMemory() {
    for (const ReplyCase& row : replyCases) {
        const std::string body = replyAtTheBound(row.status, row.referenced);
        double peak = 0, rise = 0;
        if (peakOf([&] { readReply(body); }, peak, rise))
            std::printf("Peak memory, a reply at the bound, %s: %.0f MB above the reply itself\n",
                        row.name, rise - static_cast<double>(body.size()) / (1 << 20));
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    printPeakMemory();
    printReplyPeakMemory();
    return 0;
}
