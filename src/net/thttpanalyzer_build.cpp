// Building side of the HTTP analyzer: request line, whole message, header insertion.
#include "thttpanalyzer.h"

#include "pxcrypto.h"
#include "pxtoolbox.h"

namespace {
// Puts together request lines and whole messages, adds headers to an existing message and turns
// line ends into HTML breaks. makeHTTP is the centre: it refuses line breaks in the first line and
// headers, encrypts the body on request through encryptBody, and writes the lines with CRLF.
// insertHeader takes a message apart with parseHTTP and rebuilds it through makeHTTP. The key and
// IV that encryption uses are those stored by setKey, which must therefore come before a makeHTTP
// call that encrypts.
bool hasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}
} // namespace

int THTTPAnalyzer::makeFirstLine(const std::string& command, const std::string& scheme,
                                 const std::string& where, const std::string& path,
                                 const std::string& query, const std::string& fragment,
                                 const std::string& protocol, std::string& firstLine) {
    firstLine.clear();
    if (command.empty()) {
        setLastError(location("makeFirstLine"), 1, "command is empty", "");
        return 0;
    }
    if (!scheme.empty() && where.empty()) {
        setLastError(location("makeFirstLine"), 2, "scheme is not empty but location is empty", "");
        return 0;
    }
    if (scheme.empty() && !where.empty()) {
        setLastError(location("makeFirstLine"), 3, "scheme is empty but location is not empty", "");
        return 0;
    }
    std::string line = command + " ";
    if (!scheme.empty())
        line += scheme + "://";
    line += where + path;
    if (!query.empty())
        line += "?" + query;
    if (!fragment.empty())
        line += "#" + fragment;
    line += protocol.empty() ? std::string(" HTTP/1.0") : " " + protocol;
    firstLine = std::move(line);
    return 1;
}

// headers is a copy because encryption may change the length entry. Without encryption no length
// is added, so the caller has to supply a Content-length if the message needs one.
int THTTPAnalyzer::makeHTTP(const std::string& firstLine, HeaderMap headers,
                            const std::string& body, std::string& message, int encrypt) {
    // A line break inside the first line or a header would let a value start lines of its
    // own in the head.
    if (hasLineBreak(firstLine)) {
        message.clear();
        setLastError(location("makeHTTP"), 3, "first line contains a line break", "");
        return 0;
    }
    for (const auto& [name, value] : headers) {
        if (hasLineBreak(name) || hasLineBreak(value)) {
            message.clear();
            setLastError(location("makeHTTP"), 2, "header contains a line break", name);
            return 0;
        }
    }
    std::string content = body;
    // An empty body is sent as it is even when encryption is asked for, and the length header is
    // then left alone.
    if (encrypt != 0 && !body.empty()) {
        if (encryptBody(body, content) == 0) {
            message.clear();
            setLastError(location("makeHTTP"), 1, "encryption failed", "");
            return 0;
        }
        // The receiver counts the bytes that travel, so a length given for the plain text has to
        // be replaced by that of the encrypted content.
        headers["Content-length"] = intToString(static_cast<int>(content.size()));
    }
    std::string out = firstLine + "\r\n";
    // The map yields the headers sorted by name, not in the order in which they were added.
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += content;
    message = std::move(out);
    return 1;
}

// A new header replaces one of exactly the same name. Since the message is rebuilt, an LF message
// comes back with CRLF line ends, and head lines without a colon are dropped.
int THTTPAnalyzer::insertHeader(std::string& buffer, const HeaderMap& newHeaders) {
    std::string firstLine, body;
    HeaderMap headers;
    if (parseHTTP(buffer, firstLine, headers, body) == 0) {
        setLastError(location("insertHeader"), 1, "can not parse buffer",
                     "maybe this is not a valid http buffer");
        return 0;
    }
    for (const auto& [name, value] : newHeaders)
        headers[name] = value;
    // Built aside, so that a refused header leaves the caller's buffer as it was.
    std::string rebuilt;
    // Encryption is off because the body is carried over byte for byte, which also keeps an
    // existing Content-length right.
    if (makeHTTP(firstLine, headers, body, rebuilt, 0) == 0) {
        setLastError(location("insertHeader"), 2, "can not make http buffer", "");
        return 0;
    }
    buffer = std::move(rebuilt);
    return 1;
}

void THTTPAnalyzer::setKey(std::string newKeyHex, std::string newIvHex) {
    // The old values are wiped before the assignment, which may release their memory with the
    // contents still in it.
    wipeKey();
    keyHex = std::move(newKeyHex);
    ivHex = std::move(newIvHex);
}

// "a\r\nb" becomes "a<BR>b". A single "\r" or "\n" is copied unchanged, and a text without a CRLF
// comes back as it is.
int THTTPAnalyzer::toHTML(const std::string& text, std::string& out) {
    std::string result;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find("\r\n", pos);
        if (hit == std::string::npos)
            break;
        result.append(text, pos, hit - pos);
        result += "<BR>";
        pos = hit + 2;
    }
    result.append(text, pos, std::string::npos);
    // The result is stored last, so out may be the same string as text.
    out = std::move(result);
    return 1;
}

int THTTPAnalyzer::encryptBody(const std::string& plain, std::string& cipher) {
    return encryptWithRandomPrefix(cipher, plain, keyHex, ivHex);
}
