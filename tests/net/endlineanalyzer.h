// A small line protocol for the network tests and benchmark: a message is complete when a line
// "END" has arrived; a line "BAD" before it makes the analysis fail. State bits: 1 something
// arrived, 4 complete.
#pragma once

#include "tprotocolanalyzer.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

class EndLineAnalyzer : public TProtocolAnalyzer {
public:
    // From scratch: the reference that the incremental path must agree with.
    int analyze(std::string buffer, int& state) override {
        int verdict = 0;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < buffer.size() && verdict == 0; ++i)
            if (buffer[i] == '\n') {
                verdict = judge(buffer, lineStart, i);
                lineStart = i + 1;
            }
        return report(buffer, verdict, state);
    }

    int analyzeAppended(const std::string& buffer, std::size_t appendedFrom, ProgressPtr& progress,
                        int& state) override {
        ++calls;
        if (lockDepth != 1)
            ++unlockedCalls;
        auto* known = dynamic_cast<Progress*>(progress.get());
        if (appendedFrom == 0 || known == nullptr) {
            if (appendedFrom != 0)
                ++mismatches; // a continuation always comes with the loop's progress
            progress = std::make_unique<Progress>();
            known = static_cast<Progress*>(progress.get());
        } else {
            ++incrementalCalls;
            if (appendedFrom != known->searchFrom)
                ++mismatches; // the loop must say exactly where the new bytes begin
        }
        std::size_t& lineStart = known->lineStart;
        std::size_t& searchFrom = known->searchFrom;
        int& verdict = known->verdict;
        const char* data = buffer.data();
        for (std::size_t i = searchFrom; i < buffer.size() && verdict == 0; ++i) {
            const void* newline = std::memchr(data + i, '\n', buffer.size() - i);
            if (!newline)
                break;
            i = static_cast<std::size_t>(static_cast<const char*>(newline) - data);
            verdict = judge(buffer, lineStart, i);
            lineStart = i + 1;
        }
        searchFrom = buffer.size();
        int result = report(buffer, verdict, state);
        if (crossCheck) {
            int scratchState = -1;
            int scratchResult = analyze(buffer, scratchState);
            if (scratchResult != result || scratchState != state)
                ++mismatches;
        }
        return result;
    }

    int getMethodName(std::string buffer, std::string& methodName) override {
        methodName = buffer.substr(0, buffer.find('\n'));
        return 1;
    }
    int getProtocolName(std::string& protocolName) override {
        protocolName = "ENDLINE";
        return 1;
    }
    int lock() override {
        TProtocolAnalyzer::lock();
        ++lockDepth;
        return 1;
    }
    int unlock() override {
        --lockDepth;
        return TProtocolAnalyzer::unlock();
    }

    // Also analyze every buffer from scratch and count disagreements (quadratic: off for
    // large messages).
    bool crossCheck = true;
    int calls = 0;
    int incrementalCalls = 0;
    int mismatches = 0;
    int unlockedCalls = 0;

private:
    // 4 for a line "END", -1 for a line "BAD", 0 for any other line.
    static int judge(const std::string& buffer, std::size_t start, std::size_t end) {
        if (end - start != 3)
            return 0;
        if (buffer.compare(start, 3, "END") == 0)
            return 4;
        return buffer.compare(start, 3, "BAD") == 0 ? -1 : 0;
    }
    static int report(const std::string& buffer, int verdict, int& state) {
        state = buffer.empty() ? 0 : 1 | (verdict == 4 ? 4 : 0);
        return verdict == -1 ? 0 : 1;
    }

    struct Progress : AppendProgress {
        std::size_t lineStart = 0;
        std::size_t searchFrom = 0;
        int verdict = 0;
    };
    int lockDepth = 0;
};
