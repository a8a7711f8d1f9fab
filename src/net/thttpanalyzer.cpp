// Reading side of the HTTP analyzer: separator, head and body, completeness.
#include "thttpanalyzer.h"

#include "pxtoolbox.h"

#include <openssl/crypto.h>

#include <cstring>
#include <limits>

namespace {
// Decides where the head of an HTTP message ends, cuts head and body apart there, and judges
// whether the whole message has arrived. Everything rests on the separator, CRLF or a bare LF: its
// first doubled occurrence ends the head, and an empty separator argument asks for detection.
// analyze works on a complete buffer in one go, while analyzeAppended keeps a Progress between
// calls on a growing buffer and reaches the same state. Both take the completion rule from
// completionRule. Operations return 1 or 0, and the parsers and getters record an error entry when
// they fail.
const std::string crlf = "\r\n";
const std::string lf = "\n";
constexpr std::size_t npos = std::string::npos;

// Lengths are handed out as int, so a size above the largest int is reported as that largest int
// instead of wrapping to a negative number.
int clampLength(std::size_t n) {
    constexpr auto most = static_cast<std::size_t>(std::numeric_limits<int>::max());
    return static_cast<int>(n > most ? most : n);
}

// Position of the first "</html>", in any letter case, at or after from.
std::size_t findClosingHtml(const std::string& buffer, std::size_t from) {
    // The '<' is left out because memchr has already matched it, and the letters are upper case
    // because each buffer byte is folded to upper case before the comparison.
    static const char tail[] = "/HTML>";
    const std::size_t tailLength = sizeof tail - 1;
    const char* data = buffer.data();
    const std::size_t size = buffer.size();
    while (from < size) {
        const void* hit = std::memchr(data + from, '<', size - from);
        if (hit == nullptr)
            return npos;
        const std::size_t at = static_cast<const char*>(hit) - data;
        // A later '<' would have even fewer bytes behind it, so the search can end here. A tag cut
        // off by the buffer end counts as not found.
        if (size - at - 1 < tailLength)
            return npos;
        std::size_t i = 0;
        for (; i < tailLength; ++i) {
            char c = data[at + 1 + i];
            // Folding by hand covers the ASCII letters alone and does not depend on the locale.
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c != tail[i])
                break;
        }
        if (i == tailLength)
            return at;
        // The search resumes one byte after the failed '<', so in "<</html>" the second '<' is
        // still tried and position 1 is returned.
        from = at + 1;
    }
    return npos;
}

// First line and header lines of a buffer in which separator + separator is known to occur.
void readHead(const std::string& buffer, const std::string& separator, std::string& firstLine,
              std::map<std::string, std::string>& headers) {
    // The precondition guarantees a hit. A buffer that starts with the separator pair gives an
    // empty first line and no headers, since the loop then meets the empty line at once.
    std::size_t end = buffer.find(separator);
    firstLine = buffer.substr(0, end);
    headers.clear();
    std::size_t pos = end + separator.size();
    std::vector<std::string> parts;
    while (pos < buffer.size()) {
        // A separator found right at pos means an empty line, which ends the head. Without this
        // stop, body lines containing a colon would be read as headers.
        const std::size_t next = buffer.find(separator, pos);
        if (next == pos || next == npos)
            return;
        // The limit of 1 cuts at the first colon, so "Host: localhost:8000" yields "Host" and "
        // localhost:8000" with the port kept. A line without a colon gives one part and is
        // skipped.
        split(buffer.substr(pos, next - pos), ":", parts, 1);
        if (parts.size() == 2) {
            strip(parts[0]);
            strip(parts[1]);
            // Names keep the case they arrived in, and a repeated name overwrites the earlier
            // value.
            headers[parts[0]] = parts[1];
        }
        pos = next + separator.size();
    }
}
} // namespace

// Knowledge about one growing buffer, carried from call to call in the caller's ProgressPtr. It
// stays valid as long as bytes are only added at the end, because the stored offsets count from
// the start of the buffer.
struct THTTPAnalyzer::Progress : TProtocolAnalyzer::AppendProgress {
    std::size_t seen = 0;       // buffer length at the last call
    std::size_t searchedTo = 0; // bytes examined for the separator pairs
    // Offset of the first "\r\n\r\n", npos until it is found. lfPair is the same for "\n\n".
    std::size_t crlfPair = npos;
    std::size_t lfPair = npos;
    // Empty until a head has been read, so the first separator found differs from it and triggers
    // the reading.
    std::string headSeparator; // separator the cached head was read with
    // Offset of the first body byte, just past the separator pair.
    std::size_t headEnd = 0;
    Completion rule = Completion::onHead;
    // Has a meaning only while rule is byLength.
    std::uint32_t contentLength = 0;
    std::size_t htmlSearchedTo = 0; // bytes examined for the closing html tag
    bool htmlFound = false;

    std::size_t expectedLength() const override {
        // Zero stands for a total that is not known. For "POST /url HTTP/1.0" and "Content-length:
        // 10" with CRLF line ends, headEnd is 18 + 2 + 18 + 4 = 42 and the result is 52.
        return rule == Completion::byLength && !headSeparator.empty() ? headEnd + contentLength : 0;
    }
};

THTTPAnalyzer::THTTPAnalyzer() = default;

THTTPAnalyzer::~THTTPAnalyzer() {
    wipeKey();
}

void THTTPAnalyzer::wipeKey() {
    // OPENSSL_cleanse is used because the compiler may drop an ordinary memset on memory that is
    // about to be released. The strings keep their length and lose just their contents.
    for (std::string* secret : {&keyHex, &ivHex})
        if (!secret->empty())
            OPENSSL_cleanse(secret->data(), secret->size());
}

// Every operation of the class gets the same file prefix, including those implemented in other
// source files, so the operation name is what tells the entries apart.
std::string THTTPAnalyzer::location(const char* operation) {
    return std::string(".\\thttpanalyzer.cpp:") + operation;
}

// The return value is 1 in either case and the finding is in state: 0 without a separator pair, 1
// | 2 = 3 for a head whose message is unfinished, 1 | 4 = 5 for a complete message.
int THTTPAnalyzer::analyze(std::string buffer, int& state) {
    // Cleared first so that lastSeparator does not show the result of an earlier buffer.
    separator.clear();
    std::string found;
    if (findSeparator(buffer, found) == 0) {
        state = 0;
        return 1;
    }
    separator = found;
    state = isHTTPComplete(buffer, separator) != 0 ? (stateHeadFound | stateComplete)
                                                   : (stateHeadFound | stateIncomplete);
    return 1;
}

int THTTPAnalyzer::analyzeAppended(const std::string& buffer, std::size_t appendedFrom,
                                   ProgressPtr& progress, int& state) {
    // The cast gives null for an empty pointer as well as for a progress object of another
    // analyzer type, and both lead to a fresh start below.
    auto* known = dynamic_cast<Progress*>(progress.get());
    // Only a continuation of the last buffer can build on what is known about it.
    if (known == nullptr || appendedFrom == 0 || appendedFrom != known->seen ||
        appendedFrom > buffer.size()) {
        // Starting over costs one full search but gives a correct state. The check compares
        // lengths, not contents, so the caller must leave the bytes before appendedFrom unchanged.
        progress = std::make_unique<Progress>();
        known = static_cast<Progress*>(progress.get());
    }
    Progress& p = *known;
    p.seen = buffer.size();

    // A pair may straddle the old end, so each search starts a pair's length minus one back.
    if (p.crlfPair == npos) {
        // With 20 bytes searched and "\r\n\r" at 17 to 19, the search restarts at 17 and finds the
        // pair once the last "\n" arrives. Starting at 20 would miss it.
        p.crlfPair = buffer.find("\r\n\r\n", p.searchedTo >= 3 ? p.searchedTo - 3 : 0);
        if (p.crlfPair == npos && p.lfPair == npos)
            p.lfPair = buffer.find("\n\n", p.searchedTo >= 1 ? p.searchedTo - 1 : 0);
    }
    p.searchedTo = buffer.size();

    separator.clear();
    if (p.crlfPair == npos && p.lfPair == npos) {
        state = 0;
        return 1;
    }
    // CRLF wins even if a "\n\n" stands earlier in the buffer, the same preference as in
    // findSeparator. This keeps both ways of analyzing in agreement.
    separator = p.crlfPair != npos ? crlf : lf;

    // The head is read once per separator; a later "\r\n\r\n" can replace a "\n" separator.
    if (p.headSeparator != separator) {
        std::string firstLine;
        HeaderMap headers;
        readHead(buffer, separator, firstLine, headers);
        p.headEnd = (separator == crlf ? p.crlfPair : p.lfPair) + 2 * separator.size();
        p.rule = completionRule(headers, p.contentLength);
        p.headSeparator = separator;
    }

    bool complete = true;
    if (p.rule == Completion::byLength) {
        // The clamp repeats what getBodyLength does, so isHTTPComplete and this method decide
        // alike. The subtraction cannot go below zero, because the pair that fixed headEnd lies
        // inside the buffer.
        complete =
            static_cast<std::uint32_t>(clampLength(buffer.size() - p.headEnd)) >= p.contentLength;
    } else if (p.rule == Completion::byHtmlEnd) {
        if (!p.htmlFound) {
            const std::size_t tagLength = 7;
            // Seven is the length of "</html>". After 100 searched bytes the search resumes at 94,
            // so a tag with its first six bytes at the old end is still recognized.
            const std::size_t from =
                p.htmlSearchedTo >= tagLength - 1 ? p.htmlSearchedTo - (tagLength - 1) : 0;
            p.htmlFound = findClosingHtml(buffer, from) != npos;
            p.htmlSearchedTo = buffer.size();
        }
        complete = p.htmlFound;
    }
    state = complete ? (stateHeadFound | stateComplete) : (stateHeadFound | stateIncomplete);
    return 1;
}

int THTTPAnalyzer::getProtocolName(std::string& protocolName) {
    protocolName = "HTTP";
    return 1;
}

// CRLF is tried over the whole buffer before LF, so a "\r\n\r\n" anywhere takes precedence over an
// earlier "\n\n". No error entry is made here; a caller for whom the absence is a failure sets its
// own.
int THTTPAnalyzer::findSeparator(const std::string& buffer, std::string& found) {
    if (buffer.find("\r\n\r\n") != npos) {
        found = crlf;
        return 1;
    }
    if (buffer.find("\n\n") != npos) {
        found = lf;
        return 1;
    }
    found.clear();
    return 0;
}

// A given separator is taken as it is and must occur doubled, so "\n" is refused for a pure CRLF
// message. firstLine and headers are left untouched on failure.
int THTTPAnalyzer::parseHTTP(const std::string& buffer, const std::string& sep,
                             std::string& firstLine, HeaderMap& headers) {
    std::string s = sep;
    if (s.empty() && findSeparator(buffer, s) == 0) {
        setLastError(location("parseHTTP"), 1, "no separator found", "");
        return 0;
    }
    // This check establishes what readHead requires, namely that its first find succeeds.
    if (buffer.find(s + s) == npos) {
        setLastError(location("parseHTTP"), 3,
                     "invalid http buffer, because head separator is not found", "");
        return 0;
    }
    readHead(buffer, s, firstLine, headers);
    return 1;
}

int THTTPAnalyzer::parseHTTP(const std::string& buffer, std::string& firstLine,
                             HeaderMap& headers) {
    return parseHTTP(buffer, std::string(), firstLine, headers);
}

// Differs from the head-only form in clearing body before anything can fail, so after a failure
// body is empty while firstLine and headers keep their old values.
int THTTPAnalyzer::parseHTTP(const std::string& buffer, const std::string& sep,
                             std::string& firstLine, HeaderMap& headers, std::string& body) {
    body.clear();
    std::string s = sep;
    if (s.empty() && findSeparator(buffer, s) == 0) {
        setLastError(location("parseHTTP"), 1, "no separator found", "");
        return 0;
    }
    const std::size_t pair = buffer.find(s + s);
    if (pair == npos) {
        setLastError(location("parseHTTP"), 3,
                     "invalid http buffer, because head separator is not found", "");
        return 0;
    }
    // The body is everything behind the first pair and is not cut to Content-Length, so surplus
    // bytes are included.
    body = buffer.substr(pair + 2 * s.size());
    readHead(buffer, s, firstLine, headers);
    return 1;
}

int THTTPAnalyzer::parseHTTP(const std::string& buffer, std::string& firstLine, HeaderMap& headers,
                             std::string& body) {
    return parseHTTP(buffer, std::string(), firstLine, headers, body);
}

// sep is taken by value because detection writes the separator it found into it. The operation
// name makes the error entry point to the getter that was called, and headEnd is set only on
// success.
int THTTPAnalyzer::findHeadEnd(const char* operation, const std::string& buffer, std::string sep,
                               std::size_t& headEnd) {
    if (sep.empty() && findSeparator(buffer, sep) == 0) {
        setLastError(location(operation), 1, "no separator found", "");
        return 0;
    }
    const std::size_t pair = buffer.find(sep + sep);
    if (pair == npos) {
        setLastError(location(operation), 3, "invalid HTTP paket", "");
        return 0;
    }
    headEnd = pair + 2 * sep.size();
    return 1;
}

int THTTPAnalyzer::getHead(const std::string& buffer, const std::string& sep, std::string& head) {
    std::size_t headEnd = 0;
    if (findHeadEnd("getHead", buffer, sep, headEnd) == 0)
        return 0;
    // The separator pair belongs to the head, so head and body together give the buffer again.
    head = buffer.substr(0, headEnd);
    return 1;
}

int THTTPAnalyzer::getHead(const std::string& buffer, std::string& head) {
    return getHead(buffer, std::string(), head);
}

int THTTPAnalyzer::extractHead(std::string& buffer, const std::string& sep) {
    std::string head;
    return extractHead(buffer, sep, head);
}

// Moves the head out of the buffer and leaves the body in it. On failure the buffer stays as it
// was.
int THTTPAnalyzer::extractHead(std::string& buffer, const std::string& sep, std::string& head) {
    std::string s = sep;
    if (s.empty() && findSeparator(buffer, s) == 0) {
        setLastError(location("extractHead"), 1, "no separator found", "");
        return 0;
    }
    head.clear();
    const std::size_t pair = buffer.find(s + s);
    if (pair == npos) {
        setLastError(location("extractHead"), 3, "invalid HTTP paket", "");
        return 0;
    }
    const std::size_t headEnd = pair + 2 * s.size();
    head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd);
    return 1;
}

int THTTPAnalyzer::getBody(const std::string& buffer, const std::string& sep, std::string& body) {
    body.clear();
    std::size_t headEnd = 0;
    if (findHeadEnd("getBody", buffer, sep, headEnd) == 0)
        return 0;
    body = buffer.substr(headEnd);
    return 1;
}

int THTTPAnalyzer::getBody(const std::string& buffer, std::string& body) {
    return getBody(buffer, std::string(), body);
}

// A failure also leaves length at 0, so the return value is needed to tell it from a message with
// an empty body.
int THTTPAnalyzer::getBodyLength(const std::string& buffer, const std::string& sep, int& length) {
    length = 0;
    std::size_t headEnd = 0;
    if (findHeadEnd("getBodyLength", buffer, sep, headEnd) == 0)
        return 0;
    length = clampLength(buffer.size() - headEnd);
    return 1;
}

int THTTPAnalyzer::getBodyLength(const std::string& buffer, int& length) {
    return getBodyLength(buffer, std::string(), length);
}

// A Content-Length decides before the content type is looked at, so an HTML message with a length
// is not searched for its closing tag. contentLength is written only in that case.
THTTPAnalyzer::Completion THTTPAnalyzer::completionRule(const HeaderMap& headers,
                                                        std::uint32_t& contentLength) {
    // Header names are compared in upper case, so "Content-length" and "CONTENT-LENGTH" are both
    // recognized.
    HeaderMap upper;
    mapKeysToUpper(headers, upper);
    auto it = upper.find("CONTENT-LENGTH");
    if (it != upper.end()) {
        // A negative length turns into a huge unsigned one, which no body reaches.
        contentLength = static_cast<std::uint32_t>(stringToInt(it->second));
        return Completion::byLength;
    }
    it = upper.find("CONTENT-TYPE");
    // A substring search lets a value with parameters, such as "text/html; charset=utf-8", match
    // too.
    if (it != upper.end() && toUpper(it->second).find("TEXT/HTML") != npos)
        return Completion::byHtmlEnd;
    return Completion::onHead;
}

// Returns 0 for an unfinished message and for one that cannot be parsed; the error entries mark
// the second case.
int THTTPAnalyzer::isHTTPComplete(const std::string& buffer, const std::string& sep) {
    std::string firstLine;
    HeaderMap headers;
    if (parseHTTP(buffer, sep, firstLine, headers) == 0) {
        setLastError(location("isHTTPComplete"), 1, "can not parse http", "");
        return 0;
    }
    std::uint32_t contentLength = 0;
    switch (completionRule(headers, contentLength)) {
    case Completion::byLength: {
        // The body is measured with the separator found anew, whatever sep was given.
        int bodyLength = 0;
        if (getBodyLength(buffer, bodyLength) == 0) {
            setLastError(location("isHTTPComplete"), 2, "can not get body length", "");
            return 0;
        }
        // More bytes than announced also count as complete. With a length of 10, nine body bytes
        // give 0, ten or eleven give 1.
        return static_cast<std::uint32_t>(bodyLength) >= contentLength ? 1 : 0;
    }
    case Completion::byHtmlEnd:
        return findClosingHtml(buffer, 0) != npos ? 1 : 0;
    case Completion::onHead:
        break;
    }
    return 1;
}

int THTTPAnalyzer::isHTTPComplete(const std::string& buffer) {
    return isHTTPComplete(buffer, std::string());
}

// Splits into at most three parts. "HTTP/1.0 404 Not Found" becomes "HTTP/1.0", "404" and "Not
// Found", the words from the third on being joined again with single spaces.
int THTTPAnalyzer::parseFirstLine(const std::string& line, std::vector<std::string>& parts) {
    parts.clear();
    std::vector<std::string> words;
    split(line, " ", words, 0);
    // Runs of spaces and a trailing space produce empty words, which would otherwise shift the
    // parts.
    removeEmptyStrings(words);
    if (words.size() > 3) {
        std::string rest = words[2];
        for (std::size_t i = 3; i < words.size(); ++i)
            rest += " " + words[i];
        words.resize(2);
        words.push_back(rest);
    }
    // Two words are enough, so the third part may be absent and callers must check the size before
    // using it.
    if (words.size() < 2) {
        setLastError(location("parseFirstLine"), 1, "invalid first line", line);
        return 0;
    }
    parts = std::move(words);
    return 1;
}

void THTTPAnalyzer::removeEmptyStrings(std::vector<std::string>& parts) {
    std::erase_if(parts, [](const std::string& s) { return s.empty(); });
}
