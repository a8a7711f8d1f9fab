/*
 * Tests the side of THTTPAnalyzer that writes HTTP messages: first lines, whole messages with a
 * plain or encrypted body, and headers merged into an existing buffer. The table tests take a new
 * analyzer for each row, so error entries do not mix, and compare the output byte for byte.
 * Failure shows as the result 0 plus the last error record. Tests that expect encryption to work
 * call setKey before makeHTTP, and decryptBody undoes the cipher with the same key constants. Two
 * tests feed a built message back into parseHTTP and analyze.
 */
#include "errorentries.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "thttpanalyzer.h"

#include <gtest/gtest.h>

namespace {
using Map = std::map<std::string, std::string>;
const std::string kLocation = ".\\thttpanalyzer.cpp:";

TEST(HttpBuild, MakeFirstLine) {
    struct Row {
        const char* name;
        std::string command, scheme, location, path, query, fragment, protocol;
        int result;
        std::string line;
        int errorNo;
    };
    // The parts are joined as they are: location localhost and path x give localhostx, so a caller
    // must bring the leading slash. Scheme and location have to be given together or not at all.
    const Row rows[] = {
        {"relative, default protocol", "GET", "", "", "/index.html", "", "", "", 1,
         "GET /index.html HTTP/1.0", 0},
        {"query and fragment", "GET", "", "", "/p", "a=1", "top", "", 1, "GET /p?a=1#top HTTP/1.0",
         0},
        {"own protocol", "POST", "", "", "query.php", "", "", "HTTP/1.1", 1,
         "POST query.php HTTP/1.1", 0},
        {"absolute", "GET", "https", "localhost:8443", "/logoff", "", "", "", 1,
         "GET https://localhost:8443/logoff HTTP/1.0", 0},
        {"path gets no slash", "GET", "http", "localhost", "x", "", "", "", 1,
         "GET http://localhostx HTTP/1.0", 0},
        {"no command", "", "", "", "/", "", "", "", 0, "", 1},
        {"scheme without location", "GET", "http", "", "/", "", "", "", 0, "", 2},
        {"location without scheme", "GET", "", "localhost", "/", "", "", "", 0, "", 3},
    };
    // Indexed by errorNo, so the order must follow the error numbers 1 to 3. The entry at index 0
    // fills the place of success, for which no message is compared.
    const char* messages[] = {"", "command is empty", "scheme is not empty but location is empty",
                              "scheme is empty but location is not empty"};
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::string line = "stale";
        EXPECT_EQ(analyzer.makeFirstLine(r.command, r.scheme, r.location, r.path, r.query,
                                         r.fragment, r.protocol, line),
                  r.result)
            << r.name;
        EXPECT_EQ(line, r.line) << r.name;
        if (r.result == 0) {
            const TErrorRecord e = lastError(analyzer);
            EXPECT_EQ(e.location, kLocation + "makeFirstLine") << r.name;
            EXPECT_EQ(e.errorNo, r.errorNo) << r.name;
            EXPECT_EQ(e.message, messages[r.errorNo]) << r.name;
        }
    }
}

TEST(HttpBuild, MakeHTTPWritesHeadersInByteOrder) {
    struct Row {
        const char* name;
        std::string firstLine;
        Map headers;
        std::string body;
        // Passed on as the last argument of makeHTTP; 1 asks for encryption. No analyzer here has
        // a key, so the row with 1 shows that an empty body succeeds without one.
        int encrypt;
        std::string message;
    };
    // The map compares names by byte value, and C (0x43) comes before X (0x58) and c (0x63). Hence
    // Content-length, X-Id, content-type in the expected text, whatever order the row lists them
    // in.
    const Row rows[] = {
        {"no headers", "GET / HTTP/1.0", {}, "", 0, "GET / HTTP/1.0\r\n\r\n"},
        {"body given as is", "POST x HTTP/1.0", {}, "a\nb", 0, "POST x HTTP/1.0\r\n\r\na\nb"},
        {"upper case sorts first",
         "POST query.php HTTP/1.0",
         {{"content-type", "text/html"}, {"X-Id", "7"}, {"Content-length", "11"}},
         "Hello World",
         0,
         "POST query.php HTTP/1.0\r\nContent-length: 11\r\nX-Id: 7\r\ncontent-type: text/html\r\n"
         "\r\nHello World"},
        {"no length header of its own",
         "POST x HTTP/1.0",
         {{"A", ""}},
         "abc",
         0,
         "POST x HTTP/1.0\r\nA: \r\n\r\nabc"},
        {"encryption of an empty body does nothing",
         "GET / HTTP/1.0",
         {},
         "",
         1,
         "GET / HTTP/1.0\r\n\r\n"},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::string message = "stale";
        EXPECT_EQ(analyzer.makeHTTP(r.firstLine, r.headers, r.body, message, r.encrypt), 1)
            << r.name;
        EXPECT_EQ(message, r.message) << r.name;
    }
}

// A line break in the first line, a header name or a header value would start a line of its
// own in the head: such a message is refused.
TEST(HttpBuild, MakeHTTPRefusesLineBreaks) {
    struct Row {
        const char* name;
        std::string firstLine;
        Map headers;
        // 2 stands for a header and 3 for the first line. With 2, desc holds the name of the
        // offending header and not its value; with 3 it stays empty.
        int errorNo;
        std::string desc;
    };
    const Row rows[] = {
        {"CR LF in a value", "GET / HTTP/1.0", {{"Cookie", "a\r\nX-Admin: 1"}}, 2, "Cookie"},
        {"LF alone in a value", "GET / HTTP/1.0", {{"Cookie", "a\nb"}}, 2, "Cookie"},
        {"CR alone in a value", "GET / HTTP/1.0", {{"Cookie", "a\rb"}}, 2, "Cookie"},
        {"line break in a name", "GET / HTTP/1.0", {{"A\r\nB", "1"}}, 2, "A\r\nB"},
        {"line break in the first line", "GET /x HTTP/1.0\r\nX-Admin: 1", {}, 3, ""},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::string message = "stale";
        EXPECT_EQ(analyzer.makeHTTP(r.firstLine, r.headers, "body", message, 0), 0) << r.name;
        EXPECT_EQ(message, "") << r.name;
        const TErrorRecord e = lastError(analyzer);
        EXPECT_EQ(e.location, kLocation + "makeHTTP") << r.name;
        EXPECT_EQ(e.errorNo, r.errorNo) << r.name;
        EXPECT_EQ(e.desc, r.desc) << r.name;
    }
}

TEST(HttpBuild, InsertHeader) {
    THTTPAnalyzer analyzer;
    // An LF message comes back with CRLF, the map's order and without the line lacking a colon.
    std::string buffer = "GET /index.html HTTP/1.0\nContent-type: text/plain\nnoise\n"
                         "Content-length: 10\n\n0123456789";
    // The new Content-type replaces the old one because both share one map key, while CardID and
    // SessionKey are added. Content-length stays 10, as the ten body bytes are untouched.
    ASSERT_EQ(
        analyzer.insertHeader(
            buffer, {{"SessionKey", "4711"}, {"CardID", "0815"}, {"Content-type", "text/xml"}}),
        1);
    EXPECT_EQ(buffer, "GET /index.html HTTP/1.0\r\nCardID: 0815\r\nContent-length: 10\r\n"
                      "Content-type: text/xml\r\nSessionKey: 4711\r\n\r\n0123456789");
}

TEST(HttpBuild, InsertHeaderFailuresLeaveTheBuffer) {
    struct Row {
        const char* name;
        std::string buffer;
        Map newHeaders;
        int errorNo;
        std::string message;
    };
    const Row rows[] = {
        {"no head end", "GET / HTTP/1.0\r\n", {{"A", "1"}}, 1, "can not parse buffer"},
        {"header with line break",
         "GET / HTTP/1.0\r\n\r\nbody",
         {{"A", "1\r\nB: 2"}},
         2,
         "can not make http buffer"},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::string buffer = r.buffer;
        EXPECT_EQ(analyzer.insertHeader(buffer, r.newHeaders), 0) << r.name;
        EXPECT_EQ(buffer, r.buffer) << r.name;
        // Whether parsing (1) or writing back (2) failed, the last record has to be insertHeader's
        // own, so a caller finds the operation it called.
        const TErrorRecord e = lastError(analyzer);
        EXPECT_EQ(e.location, kLocation + "insertHeader") << r.name;
        EXPECT_EQ(e.errorNo, r.errorNo) << r.name;
        EXPECT_EQ(e.message, r.message) << r.name;
        EXPECT_EQ(e.desc, r.errorNo == 1 ? "maybe this is not a valid http buffer" : "") << r.name;
    }
}

TEST(HttpBuild, BuiltMessageReadsBack) {
    THTTPAnalyzer analyzer;
    // Without encryption makeHTTP writes the headers as given, so the length must match the body
    // here: four characters and a line feed make 5 bytes. A larger number would keep analyze from
    // reporting 5 below.
    const Map headers{{"Content-length", "5"}, {"Content-type", "text/xml"}};
    std::string message;
    ASSERT_EQ(analyzer.makeHTTP("POST register HTTP/1.0", headers, "<a/>\n", message, 0), 1);
    int state = 0;
    analyzer.analyze(message, state);
    EXPECT_EQ(state, 5);
    std::string firstLine, body;
    Map parsed;
    ASSERT_EQ(analyzer.parseHTTP(message, firstLine, parsed, body), 1);
    EXPECT_EQ(firstLine, "POST register HTTP/1.0");
    EXPECT_EQ(parsed, headers);
    EXPECT_EQ(body, "<a/>\n");
}

TEST(HttpBuild, ToHTMLAndProtocolName) {
    THTTPAnalyzer analyzer;
    std::string out;
    // Just the pair CR LF becomes a break. The LF after b and the CR behind it stay, because that
    // CR is followed by another CR; the two pairs after them give the last two breaks.
    EXPECT_EQ(analyzer.toHTML("a\r\nb\n\r\r\n\r\n", out), 1);
    EXPECT_EQ(out, "a<BR>b\n\r<BR><BR>");
    std::string name;
    EXPECT_EQ(analyzer.getProtocolName(name), 1);
    EXPECT_EQ(name, "HTTP");
}

TEST(HttpSelfTest, PassesAndPrintsItsGroups) {
    THTTPAnalyzer analyzer;
    // A passing selfTest leaves this untouched, so -1 is expected back rather than 0.
    int failures = -1;
    testing::internal::CaptureStdout();
    const int result = analyzer.selfTest(failures);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1) << out;
    EXPECT_EQ(failures, -1);
    // Compared with the output as one text, so names and order must follow the groups that
    // selfTest runs.
    const char* groups[] = {
        "strip",      "parseURL",      "split",     "parseFirstLine",     "parseLocation",
        "analyze",    "getBodyLength", "parseHTTP", "isHTTPComplete",     "getMethodName",
        "parseQuery", "decode",        "makeHTTP",  "parseForParameters", "insertHeader",
        "getHeader"};
    std::string expected;
    for (const char* group : groups)
        expected += std::string("testing ") + group + "()...\nOK\n";
    EXPECT_EQ(out, expected);
}
} // namespace

namespace {
// 48 hex digits give the 24 bytes of a triple DES key, 16 digits the 8 bytes of the IV. setKey
// takes the hex form, encryptDesEde3CbcBin the bytes.
const std::string kKeyHex = "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567";
const std::string kIvHex = "1122334455667788";

// Undoes the body encryption: triple DES in CBC mode, then the eight-byte random prefix.
std::string decryptBody(const std::string& cipher) {
    std::string errorMsg, plain;
    // The final 0 selects decryption. EXPECT is used because an ASSERT macro returns without a
    // value and does not compile in a function that returns a string.
    EXPECT_EQ(encryptDesEde3CbcBin(errorMsg, plain, cipher, hexToBin(kKeyHex), hexToBin(kIvHex), 0),
              1)
        << errorMsg;
    return plain.size() >= 8 ? plain.substr(8) : std::string();
}

TEST(HttpBuild, EncryptedBodyDecryptsBack) {
    struct Row {
        const char* name;
        std::string body;
        // The body filled with zero bytes up to a multiple of 8; a body that fills its block gets
        // no further one. The padding stays after decryption, so three bytes come back as eight.
        std::string padded;
    };
    const Row rows[] = {
        {"three bytes", "abc", std::string("abc") + std::string(5, '\0')},
        {"one block", "12345678", "12345678"},
        {"binary bytes", std::string("\0\r\n\xff", 4), std::string("\0\r\n\xff\0\0\0\0", 8)},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        analyzer.setKey(kKeyHex, kIvHex);
        std::string message;
        ASSERT_EQ(analyzer.makeHTTP("POST update HTTP/1.0",
                                    {{"Content-length", "999"}, {"Content-type", "text/xml"}},
                                    r.body, message, 1),
                  1)
            << r.name;
        std::string firstLine, body;
        std::map<std::string, std::string> headers;
        ASSERT_EQ(analyzer.parseHTTP(message, firstLine, headers, body), 1) << r.name;
        // The prefix adds one block: 8 + 8 = 16 bytes in these rows, so the length 999 becomes 16.
        EXPECT_EQ(body.size(), 8 + r.padded.size()) << r.name;
        // The caller's length is replaced by that of the encrypted body.
        EXPECT_EQ(headers, (std::map<std::string, std::string>{
                               {"Content-length", std::to_string(body.size())},
                               {"Content-type", "text/xml"}}))
            << r.name;
        EXPECT_EQ(decryptBody(body), r.padded) << r.name;
        int state = 0;
        analyzer.analyze(message, state);
        EXPECT_EQ(state, 5) << r.name;
    }
}

TEST(HttpBuild, EncryptionUsesAFreshPrefix) {
    THTTPAnalyzer analyzer;
    analyzer.setKey(kKeyHex, kIvHex);
    std::string first, second;
    ASSERT_EQ(analyzer.makeHTTP("POST x HTTP/1.0", {}, "same body", first, 1), 1);
    ASSERT_EQ(analyzer.makeHTTP("POST x HTTP/1.0", {}, "same body", second, 1), 1);
    // Key, IV and text are the same in both calls, so the random prefix makes the difference. In
    // CBC mode it also changes the blocks that follow it.
    EXPECT_NE(first, second);
}

TEST(HttpBuild, EncryptionFailureLeavesNoMessage) {
    // Without setKey there is no 24-byte key to encrypt with.
    THTTPAnalyzer analyzer;
    std::string message = "stale";
    EXPECT_EQ(analyzer.makeHTTP("POST x HTTP/1.0", {}, "body", message, 1), 0);
    EXPECT_EQ(message, "");
    const TErrorRecord e = lastError(analyzer);
    EXPECT_EQ(e.location, kLocation + "makeHTTP");
    EXPECT_EQ(e.errorNo, 1);
    EXPECT_EQ(e.message, "encryption failed");
    EXPECT_EQ(e.desc, "");

    // A wrong key length fails the same way, and the key never shows in the entry.
    analyzer.setKey("0123456789ABCDEF", kIvHex);
    // 16 hex digits are 8 bytes instead of 24. The dump is searched for the digits as setKey
    // received them.
    EXPECT_EQ(analyzer.makeHTTP("POST x HTTP/1.0", {}, "body", message, 1), 0);
    std::string dump;
    analyzer.getErrorDump(dump, 0, "\n");
    EXPECT_EQ(dump.find("0123456789ABCDEF"), std::string::npos);
}
} // namespace
