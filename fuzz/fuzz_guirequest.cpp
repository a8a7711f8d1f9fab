// Feeds arbitrary bytes as what the gui server sent on the connector's connection: the framing
// takes whole requests off the front (several may arrive in one read, Content-length decides
// where one ends), and each request's document is read as the connector and the window do: its
// name, and the data of a signature request. Each request taken is the next part of what
// arrived, and what is left is exactly the rest; the connector and the document reader agree
// on the name, and a refused signature request leaves no data.
//
// The bytes then go through the connector's own read loop, on a socket pair in reads of the
// sizes that the first byte sets and once in as few reads as it takes: every request that its
// head frames by Content-length comes out with exactly that body, whatever the reads, and a
// request that the analyzer calls complete is always taken.
#include "pxtoolbox.h"
#include "tconnection.h"
#include "tguiconnector.h"
#include "tguirequestdocument.h"
#include "thttpanalyzer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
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

// The requests that the connector's own read loop takes when the bytes arrive in reads of at
// most readLimit bytes: a writer sends them as packets of those sizes on a socket pair whose
// other end is the connection the loop reads, then ends the stream.
std::vector<std::string> readThroughConnector(const std::string& input, std::size_t readLimit) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        fault("socketpair failed");
    std::thread writer([&] {
        for (std::size_t pos = 0; pos < input.size();) {
            const std::size_t size = std::min(input.size() - pos, 1 + (pos * 31) % readLimit);
            if (::send(fds[1], input.data() + pos, size, MSG_NOSIGNAL) < 0)
                break;
            pos += size;
        }
        ::shutdown(fds[1], SHUT_WR);
    });
    std::vector<std::string> bodies;
    {
        TConnection connection(fds[0], 0);
        std::string buffer;
        while (bodies.size() < kMostRequests) {
            std::string body;
            const TGUIConnector::Read read =
                TGUIConnector::readRequest(connection, buffer, body, 10000);
            if (read == TGUIConnector::Read::unparsable)
                fault("a request that the analyzer calls complete cannot be taken");
            if (read != TGUIConnector::Read::request)
                break;
            bodies.push_back(body);
        }
    } // closes the reading end: a writer still sending stops
    writer.join();
    ::close(fds[1]);
    return bodies;
}

// The bodies of the requests at the front of input whose heads end in "\r\n\r\n" and carry a
// Content-length that the input holds, read from the whole input at once: however the bytes
// arrive, the read loop must take exactly these. (A head ended by "\n\n" is framed by the first
// "\r\n\r\n" that has arrived, so it depends on the reads.)
std::vector<std::string> framedByLength(const std::string& input) {
    std::vector<std::string> bodies;
    std::size_t start = 0;
    while (bodies.size() < kMostRequests) {
        const std::string rest = input.substr(start);
        const std::size_t crlf = rest.find("\r\n\r\n");
        if (crlf == std::string::npos || rest.find("\n\n") < crlf)
            break;
        THTTPAnalyzer analyzer;
        std::string firstLine;
        THTTPAnalyzer::HeaderMap headers, upper;
        if (analyzer.parseHTTP(rest, firstLine, headers) != 1)
            break;
        mapKeysToUpper(headers, upper);
        const auto length = upper.find("CONTENT-LENGTH");
        if (length == upper.end())
            break;
        const int declared = stringToInt(length->second);
        const std::size_t bodyStart = crlf + 4;
        if (declared < 0 || rest.size() - bodyStart < static_cast<std::size_t>(declared))
            break;
        bodies.push_back(rest.substr(bodyStart, static_cast<std::size_t>(declared)));
        start += bodyStart + static_cast<std::size_t>(declared);
    }
    return bodies;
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

    const std::vector<std::string> expected = framedByLength(input);
    for (const std::size_t limit : {readLimit, std::min<std::size_t>(input.size() + 1, 4095)}) {
        const std::vector<std::string> bodies = readThroughConnector(input, limit);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i >= bodies.size() || bodies[i] != expected[i])
                fault("the read loop took another request than its Content-length frames");
        }
        for (const std::string& body : bodies)
            readDocument(body, connector);
    }
    return 0;
}
