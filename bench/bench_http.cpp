// Cost of judging whether a buffer holds a complete HTTP message, per byte, against one plain
// memmem pass for "\r\n\r\n" over the same bytes, measured side by side in each benchmark.
//
//   Analyze/<kind>/<size>       one analyze of a complete message
//   ReadLoop/<kind>/<size>      the reading loop's work: the message arrives in 4,095-byte
//                               blocks and is analyzed after each (analyzeAppended)
//   ReadLoopFresh/<kind>/<size> the same with a fresh analyze of the whole buffer per block
//
// Counters: analyzer_ns_per_byte, memmem_ns_per_byte and ratio (analyzer / memmem). A flat
// ratio across sizes means no hidden quadratic step.
#include "thttpanalyzer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {
using Clock = std::chrono::steady_clock;

enum Kind { byLength, htmlEnd, lfHead };
const char* const kindNames[] = {"content-length", "text/html", "lf-separator"};

std::string makeMessage(int kind, std::size_t size) {
    std::string head;
    switch (kind) {
    case byLength:
        head = "HTTP/1.0 200 OK\r\nContent-type: text/xml\r\nContent-length: ";
        break;
    case htmlEnd:
        head = "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n";
        break;
    default:
        head = "HTTP/1.0 200 OK\nContent-type: text/xml\nContent-length: ";
        break;
    }
    const std::string tail = kind == htmlEnd ? "</html>\n" : "";
    // Lines of text without "<" or empty lines, so that no search stops early in the body.
    std::string body;
    while (body.size() + tail.size() < size - std::min(size, head.size() + 16))
        body += "abcdefghijklmnopqrstuvwxyz0123456789 the quick brown fox jumps\n";
    body += tail;
    if (kind == byLength)
        head += std::to_string(body.size()) + "\r\n\r\n";
    else if (kind == lfHead)
        head += std::to_string(body.size()) + "\n\n";
    return head + body;
}

// One full pass: every occurrence is counted, so the search always runs to the end.
std::size_t memmemPass(const std::string& buffer) {
    std::size_t hits = 0;
    const char* data = buffer.data();
    std::size_t offset = 0;
    while (offset < buffer.size()) {
        const void* hit = memmem(data + offset, buffer.size() - offset, "\r\n\r\n", 4);
        if (hit == nullptr)
            break;
        ++hits;
        offset = static_cast<const char*>(hit) - data + 1;
    }
    return hits;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void report(benchmark::State& state, std::size_t bytes, double analyzerSeconds,
            double memmemSeconds, std::size_t rounds) {
    const double perByte = 1e9 / static_cast<double>(bytes * rounds);
    state.counters["analyzer_ns_per_byte"] = analyzerSeconds * perByte;
    state.counters["memmem_ns_per_byte"] = memmemSeconds * perByte;
    state.counters["ratio"] = analyzerSeconds / memmemSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(bytes * rounds));
    state.SetLabel(kindNames[state.range(0)]);
}

void Analyze(benchmark::State& state) {
    const std::string message = makeMessage(static_cast<int>(state.range(0)), state.range(1));
    // Small messages are timed in batches, so that reading the clock does not dominate.
    const std::size_t batch = std::max<std::size_t>(1, (256 * 1024) / message.size());
    THTTPAnalyzer analyzer;
    double analyzerTime = 0, memmemTime = 0;
    std::size_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < batch; ++i) {
            int s = 0;
            analyzer.analyze(message, s);
            benchmark::DoNotOptimize(s);
        }
        const auto t1 = Clock::now();
        for (std::size_t i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(memmemPass(message));
        const auto t2 = Clock::now();
        analyzerTime += seconds(t1 - t0);
        memmemTime += seconds(t2 - t1);
        rounds += batch;
    }
    report(state, message.size(), analyzerTime, memmemTime, rounds);
}

template <bool appended> void ReadLoop(benchmark::State& state) {
    const std::string message = makeMessage(static_cast<int>(state.range(0)), state.range(1));
    constexpr std::size_t blockSize = 4095;
    THTTPAnalyzer analyzer;
    std::string buffer;
    double analyzerTime = 0, memmemTime = 0;
    std::size_t rounds = 0;
    for (auto _ : state) {
        buffer.clear();
        int s = 0;
        TProtocolAnalyzer::ProgressPtr progress;
        const auto t0 = Clock::now();
        for (std::size_t pos = 0; pos < message.size(); pos += blockSize) {
            const std::size_t from = buffer.size();
            buffer.append(message, pos, blockSize);
            if (appended)
                analyzer.analyzeAppended(buffer, from, progress, s);
            else
                analyzer.analyze(buffer, s);
        }
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(memmemPass(buffer));
        const auto t2 = Clock::now();
        if (s != 5)
            state.SkipWithError("message not complete");
        analyzerTime += seconds(t1 - t0);
        memmemTime += seconds(t2 - t1);
        ++rounds;
    }
    report(state, message.size(), analyzerTime, memmemTime, rounds);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {byLength, htmlEnd, lfHead})
        for (int64_t size : {1 << 10, 64 << 10, 4 << 20})
            b->Args({kind, size});
}
} // namespace

BENCHMARK(Analyze)->Apply(sizes);
BENCHMARK(ReadLoop<true>)->Name("ReadLoop")->Apply(sizes);
BENCHMARK(ReadLoop<false>)->Name("ReadLoopFresh")->Apply(sizes);
BENCHMARK_MAIN();
