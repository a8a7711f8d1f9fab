#pragma once

#include "tpxerror.h"

#include <QMutex>
#include <cstddef>
#include <memory>
#include <string>

// Abstract analyzer of a protocol: tells how far a buffer holds a message of its protocol.
// The meaning of the state bits belongs to each analyzer.
class TProtocolAnalyzer : public virtual TPXError {
public:
    TProtocolAnalyzer() = default;
    ~TProtocolAnalyzer() override = default;

    // Sets state for how far buffer holds a message; 0 when the analysis itself failed.
    virtual int analyze(std::string buffer, int& state) = 0;
    virtual int getMethodName(std::string buffer, std::string& methodName) = 0;
    virtual int getProtocolName(std::string& protocolName) = 0;
    virtual int lock() {
        analyzerMutex.lock();
        return 1;
    }
    virtual int unlock() {
        analyzerMutex.unlock();
        return 1;
    }

    // What an analyzer has learnt about one growing buffer. It belongs to the reading loop of
    // that buffer, never to the analyzer: one analyzer may serve several loops in turn, and a
    // cache kept in it could be taken for another buffer of the same length.
    class AppendProgress {
    public:
        virtual ~AppendProgress() = default;
        // The whole message's length once the analyzer knows it from what came so far, 0 while
        // it does not: the reading loop then makes room for the message at once instead of
        // growing the buffer (and copying it) step by step.
        virtual std::size_t expectedLength() const { return 0; }
    };
    using ProgressPtr = std::unique_ptr<AppendProgress>;

    // The reading loop's entry: the same answer as analyze(buffer, state), for a buffer that
    // grew by appending since the last call with the same progress (appendedFrom is where the
    // new bytes begin; 0 means analyze from scratch). Analyzers override it to keep the cost of
    // a whole read linear in the message size, keeping what they learn in progress; the default
    // copies and analyzes the whole buffer.
    virtual int analyzeAppended(const std::string& buffer, std::size_t appendedFrom,
                                ProgressPtr& progress, int& state) {
        (void)appendedFrom;
        (void)progress;
        return analyze(buffer, state);
    }

private:
    QMutex analyzerMutex;
};
