// Feeds arbitrary text to the URL, location and query readers and the percent-decoder.
#include "thttpanalyzer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Builds a first line from the parts of an accepted URL, then runs the other readers whatever
// parseURL returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    THTTPAnalyzer analyzer;
    std::string scheme, location, path, query, fragment;
    if (analyzer.parseURL(text, scheme, location, path, query, fragment) == 1) {
        std::string line;
        analyzer.makeFirstLine("GET", scheme, location, path, query, fragment, "", line);
    }
    // The raw text goes in too, so parseLocation also gets input that parseURL refuses.
    for (const std::string& where : {text, location}) {
        std::string host;
        int port = 0;
        // Port 0 aborts only after an accepted location; what a refused one leaves is not checked.
        if (analyzer.parseLocation(where, host, port, 443) == 1 &&
            (port < 1 || port > 65535 || host.empty() || host.find(':') != std::string::npos))
            std::abort();
    }
    std::map<std::string, std::string> params;
    analyzer.parseQuery(text, params);
    std::string decoded;
    analyzer.decode(text, decoded);
    std::vector<std::string> segments;
    // After a refused URL, path is whatever parseURL left in it.
    analyzer.splitPath(path, segments);
    return 0;
}
