// Feeds arbitrary bytes as what the gui server sent on the connector's connection: the framing
// takes whole requests off the front (several may arrive in one read, Content-length decides
// where one ends), and each request's document is read as the connector and the window do: its
// name, and the data of a signature request. Each request taken is the next part of what
// arrived, and what is left is exactly the rest; the connector and the document reader agree
// on the name, and a refused signature request leaves no data.
//
// The bytes also arrive in reads of the sizes that the first byte sets, handled as the
// connector's thread does: the analyzer decides when a request is complete (carrying on over
// the reads, starting again on what is left of the last one), then the framing takes it. A
// request that the analyzer calls complete is always taken, one with a Content-length gets
// exactly that many body bytes, and how the bytes were split into reads changes no request that
// carries its length.
#include "pxtoolbox.h"
#include "tguiconnector.h"
#include "tguirequestdocument.h"
#include "thttpanalyzer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMostRequests = 16;

void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The request's document as the connector and the window read it.
void readDocument(const std::string& body, TGUIConnector& connector) {
    std::string name = "left over";
    std::string detail;
    const TGUIRequestDocument::Result named = TGUIRequestDocument::methodName(body, name, detail);
    if (detail.empty() == (named == TGUIRequestDocument::notXml))
        fault("a parse detail without a parse failure, or the other way round");
    std::string connectorName;
    if ((connector.getRequestName(connectorName, body) == 1) !=
            (named == TGUIRequestDocument::ok) ||
        (named == TGUIRequestDocument::ok && connectorName != name))
        fault("the connector and the document reader disagree on the request's name");
    connector.clear();
    std::string data = "left over";
    if (TGUIRequestDocument::signatureData(body, data) != TGUIRequestDocument::ok && !data.empty())
        fault("a refused signature request left data");
}

// The bytes in one read, all at once.
void takeFromOneBuffer(std::string buffer, TGUIConnector& connector) {
    for (std::size_t taken = 0; taken < kMostRequests && !buffer.empty(); ++taken) {
        const std::string before = buffer;
        std::string body;
        if (!TGUIConnector::takeRequest(buffer, body))
            break;
        // before = head, body, the rest; the rest is what stays in buffer.
        if (buffer.size() + body.size() > before.size() ||
            before.compare(before.size() - buffer.size(), buffer.size(), buffer) != 0 ||
            before.compare(before.size() - buffer.size() - body.size(), body.size(), body) != 0)
            fault("takeRequest: the request is not the front of what arrived");
        readDocument(body, connector);
        if (buffer.size() == before.size())
            break;
    }
}

struct Taken {
    std::string body;
    bool byLength = false;
};

// The requests taken when the bytes arrive in reads of at most readLimit bytes.
std::vector<Taken> takeFromReads(const std::string& input, std::size_t readLimit) {
    std::vector<Taken> requests;
    std::string buffer;
    std::size_t pos = 0;
    THTTPAnalyzer analyzer;
    for (int round = 0; requests.size() < kMostRequests; ++round) {
        // One wait for a request: what is left of the last read first, then new reads.
        TProtocolAnalyzer::ProgressPtr progress;
        int state = 0;
        analyzer.analyzeAppended(buffer, 0, progress, state);
        while ((state & THTTPAnalyzer::stateComplete) == 0 && pos < input.size()) {
            const std::size_t from = buffer.size();
            const std::size_t size = 1 + (pos * 31 + round) % readLimit;
            buffer.append(input, pos, size);
            pos += size;
            analyzer.analyzeAppended(buffer, from, progress, state);
        }
        if ((state & THTTPAnalyzer::stateComplete) == 0)
            break;

        std::string firstLine;
        THTTPAnalyzer::HeaderMap headers, upper;
        const bool parsed = analyzer.parseHTTP(buffer, firstLine, headers) == 1;
        mapKeysToUpper(headers, upper);
        const auto length = upper.find("CONTENT-LENGTH");
        const int declared = length == upper.end() ? -1 : stringToInt(length->second);
        // A head ended by "\n\n" is framed by the first "\r\n\r\n" of the buffer when one has
        // arrived (the analyzer's separator rule), so only heads ended by "\r\n\r\n" keep
        // their framing whatever the reads.
        const std::size_t crlfPair = buffer.find("\r\n\r\n");
        const bool crlfHead = crlfPair != std::string::npos && crlfPair < buffer.find("\n\n");
        Taken request;
        if (!parsed || !TGUIConnector::takeRequest(buffer, request.body))
            fault("a request that the analyzer calls complete cannot be taken");
        request.byLength = declared >= 0 && crlfHead;
        if (declared >= 0 && request.body.size() != static_cast<std::size_t>(declared))
            fault("a request with a Content-length got another number of body bytes");
        requests.push_back(request);
    }
    return requests;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The connector reports its failures on standard output; keep the fuzzer fast.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::size_t readLimit = 1 + data[0] % 64;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    TGUIConnector connector(nullptr, "127.0.0.1", 1, 0, "parole");
    takeFromOneBuffer(input, connector);

    const std::vector<Taken> oneRead = takeFromReads(input, input.size() + 1);
    const std::vector<Taken> reads = takeFromReads(input, readLimit);
    // Up to the first request framed otherwise, both ways take the same requests.
    for (std::size_t i = 0; i < oneRead.size() && i < reads.size(); ++i) {
        if (!oneRead[i].byLength || !reads[i].byLength)
            break;
        if (oneRead[i].body != reads[i].body)
            fault("the split into reads changed a request that carries its length");
    }
    return 0;
}
