// Feeds arbitrary bytes to the HTTP analyzer's readers. The analysis of a buffer that grows
// block by block must equal a fresh analysis of the same bytes at every step.
#include "thttpanalyzer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte only sets the block sizes. With no byte after it the message is empty: the
    // loop does not run, and the readers below get an empty string.
    const std::size_t blockLimit = 1 + data[0] % 64;
    const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);

    THTTPAnalyzer incremental;
    TProtocolAnalyzer::ProgressPtr progress;
    std::string buffer;
    for (std::size_t pos = 0, round = 0; pos < message.size(); ++round) {
        // Sizes vary by round but stay within 1 to blockLimit, so pos always advances. With
        // blockLimit 10 and 25 message bytes the blocks are 6, 3, 10 and 7; append cuts the last
        // to the 6 bytes left.
        const std::size_t block = 1 + (round * 7 + message.size()) % blockLimit;
        const std::size_t from = buffer.size();
        buffer.append(message, pos, block);
        pos += block;
        int state = -1, expected = -1;
        THTTPAnalyzer fresh;
        // progress carries over between rounds and from marks where the new bytes start, while
        // fresh sees the whole buffer without either.
        if (incremental.analyzeAppended(buffer, from, progress, state) != 1 ||
            fresh.analyze(buffer, expected) != 1 || state != expected ||
            incremental.lastSeparator() != fresh.lastSeparator())
            std::abort();
    }

    // From here on no result is compared; the calls only have to survive the bytes.
    THTTPAnalyzer analyzer;
    std::string firstLine, body, head, method;
    std::map<std::string, std::string> headers, values;
    std::vector<std::string> missing, parts;
    analyzer.parseHTTP(message, firstLine, headers, body);
    analyzer.parseHTTP(message, "\n", firstLine, headers);
    analyzer.parseFirstLine(firstLine, parts);
    analyzer.getHead(message, head);
    int length = 0;
    analyzer.getBodyLength(message, length);
    analyzer.isHTTPComplete(message, "\r\n");
    analyzer.getMethodName(message, method);
    analyzer.getHeader(message, {"Content-type", "X"}, values, missing, 1);
    analyzer.parseForParameters(message, {"Param1", "content-length", "pin"}, values, missing, 0);
    std::string copy = message;
    if (analyzer.insertHeader(copy, {{"SessionKey", "1"}}) == 1) {
        int state = 0;
        analyzer.analyze(copy, state);
    }
    // insertHeader may have changed copy, so extractHead starts from the message again.
    copy = message;
    analyzer.extractHead(copy, "");
    return 0;
}
