#include "tnettools.h"

#include "pxtoolbox.h"
#include "pxwipe.h"

#include <algorithm>

namespace {

const char kLocation[] = ".\\tnettools.cpp:readUntilStateIs";

// The analyzer is told where the new bytes begin, so that it can carry on from its last result
// instead of starting over: the whole read then costs time linear in the message size.
int analyzeLocked(TProtocolAnalyzer* analyzer, const std::string& buffer, std::size_t appendedFrom,
                  TProtocolAnalyzer::ProgressPtr& progress, int& state) {
    analyzer->lock();
    int result = analyzer->analyzeAppended(buffer, appendedFrom, progress, state);
    analyzer->unlock();
    return result;
}

} // namespace

int TNetTools::readUntilStateIs(int wantedState, TProtocolAnalyzer* analyzer, TConnection* conn,
                                std::string& buffer, int& state, int clearBuffer, int timeoutMs) {
    int reported = 0;
    auto finish = [&](int result) {
        state = reported;
        return result;
    };
    auto failure = [&](int errorNo, const std::string& message, const std::string& desc) {
        setLastError(kLocation, errorNo, message, desc);
        return finish(0);
    };

    if (clearBuffer == 1)
        buffer.clear();
    else if (clearBuffer != 0)
        return failure(20, "invalid value for clearBuffer",
                       "value must be 0 or 1 and not " + intToString(clearBuffer));
    if (conn == nullptr)
        return failure(1, "assertion failure", "conn=NULL");
    if (analyzer == nullptr)
        return failure(2, "assertion failure", "analyzer=NULL");

    // The analyzer may be shared with other loops; what it learns about this buffer stays here.
    TProtocolAnalyzer::ProgressPtr progress;
    analyzeLocked(analyzer, buffer, 0, progress, reported);
    if (reported & wantedState)
        return finish(1);

    int count = 0;
    for (;;) {
        const std::size_t before = buffer.size();
        int ok = conn->getMode() == 1 ? conn->readSSL(buffer, count, timeoutMs)
                                      : conn->read(buffer, count, timeoutMs);
        if (!ok)
            return failure(3, "error on read", "read error");
        if (count == 0)
            return failure(9999, "read has timeout", "timeout");
        if (!analyzeLocked(analyzer, buffer, before, progress, reported))
            return failure(4, "error in protocol analyzer", "");
        if (reported & wantedState)
            return finish(1);
        if (buffer.size() > messageLimit)
            return failure(5, "message too large",
                           "more than " + std::to_string(messageLimit) + " bytes");
        // Room for a message of announced length, up to the bound: a large message is then
        // received without growing step by step. The move wipes what it leaves (the head and the
        // start of the body, read before the length was known), as each step of growth does in
        // the connection's read.
        if (progress)
            reserveWiped(buffer, std::min(progress->expectedLength(), messageLimit));
    }
}
