// Feeds arbitrary bytes as what the gui server sent on the connector's connection: the framing
// takes whole requests off the front (several may arrive in one read, Content-length decides
// where one ends), and the name of each request is read from its document. Each request taken
// is the next part of what arrived, and what is left is exactly the rest.
#include "tguiconnector.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The connector reports its failures on standard output; keep the fuzzer fast.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string buffer(reinterpret_cast<const char*>(data), size);
    TGUIConnector connector(nullptr, "127.0.0.1", 1, 0, "parole");
    for (int taken = 0; taken < 16 && !buffer.empty(); ++taken) {
        const std::string before = buffer;
        std::string body;
        if (!TGUIConnector::takeRequest(buffer, body))
            break;
        // before = head, body, the rest; the rest is what stays in buffer.
        if (buffer.size() + body.size() > before.size() ||
            before.compare(before.size() - buffer.size(), buffer.size(), buffer) != 0 ||
            before.compare(before.size() - buffer.size() - body.size(), body.size(), body) != 0) {
            std::fprintf(stderr, "takeRequest: the request is not the front of what arrived\n");
            std::abort();
        }
        std::string name;
        connector.getRequestName(name, body);
        connector.clear();
        if (buffer.size() == before.size())
            break;
    }
    return 0;
}
