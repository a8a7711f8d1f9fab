/*
 * Tests the reading side of THTTPAnalyzer: whether a buffer is complete, where its head ends, and
 * what first line, headers and body it holds. analyze reports a state and keeps the separator it
 * found for lastSeparator, so that value belongs to the latest analysis on the same object. To
 * analyze an unfinished message is a normal answer, while the parsing methods return 0 and add
 * error entries when they find no end of the head. analyzeAppended is measured mainly against a
 * fresh analyze of the same bytes, and its progress must be carried from one call to the next.
 */
#include "errorentries.h"
#include "thttpanalyzer.h"

#include <gtest/gtest.h>

#include <random>

namespace {
using Headers = std::map<std::string, std::string>;
const std::string kLocation = ".\\thttpanalyzer.cpp:";

TEST(HttpAnalyze, StateAndSeparator) {
    struct Row {
        const char* name;
        std::string buffer;
        // 0 means that no empty line has been seen, 3 that the head has ended but the message is
        // not complete, 5 that it is complete.
        int state;
        std::string separator;
    };
    const std::string post = "POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n";
    const std::string html = "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n";
    // The length decides first, then the closing html tag for type text/html; with neither, the
    // end of the head completes the message. Reading the length skips blanks and stops after the
    // digits, so 3xyz counts as 3, and a value without digits asks for no body. More bytes than
    // announced still count as complete.
    const Row rows[] = {
        {"empty buffer", "", 0, ""},
        {"request without empty line", "GET /url HTTP/1.0\r\n", 0, ""},
        {"complete GET, CRLF", "GET /url HTTP/1.0\r\n\r\n", 5, "\r\n"},
        {"complete GET, LF", "GET /url HTTP/1.0\n\n", 5, "\n"},
        {"head only", "\r\n\r\n", 5, "\r\n"},
        {"body as announced", post + "0123456789", 5, "\r\n"},
        {"body one byte short", post + "012345678", 3, "\r\n"},
        {"no body yet", post, 3, "\r\n"},
        {"body longer than announced", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n0123456", 5,
         "\r\n"},
        {"length of the LF form", "POST /url HTTP/1.0\nContent-length: 3\n\nabc", 5, "\n"},
        {"length without digits", "HTTP/1.0 200 OK\r\nContent-length: many\r\n\r\n", 5, "\r\n"},
        {"length with blanks and trailing text", "A\r\nContent-length:   3xyz\r\n\r\nabc", 5,
         "\r\n"},
        // Compared unsigned, a negative length is one that no body reaches.
        {"negative length", "A\r\nContent-length: -1\r\n\r\nabcdef", 3, "\r\n"},
        {"length beyond int", "A\r\nContent-length: 99999999999\r\n\r\nabc", 3, "\r\n"},
        {"length name in any case", "A\r\nCONTENT-LENGTH: 3\r\n\r\nab", 3, "\r\n"},
        {"html without closing tag", html + "<html><body>", 3, "\r\n"},
        {"html closed", html + "<html></html>", 5, "\r\n"},
        {"html closed in other case", html + "<HTML></Html>\r\n", 5, "\r\n"},
        {"html type with parameters",
         "HTTP/1.0 200 OK\r\nCONTENT-TYPE: Text/HTML; charset=iso-8859-1\r\n\r\n</HTML>", 5,
         "\r\n"},
        {"closing tag in the head counts", "A\r\nContent-type: text/html\r\nX: </html>\r\n\r\n", 5,
         "\r\n"},
        {"length wins over html", "A\r\nContent-type: text/html\r\nContent-length: 2\r\n\r\nab", 5,
         "\r\n"},
        {"other content type", "A\r\nContent-type: text/plain\r\n\r\n", 5, "\r\n"},
        // "\r\n\r\n" anywhere decides the separator, even behind an LF head.
        {"mixed, CRLF pair wins", "A\nContent-length: 50\n\nbody\r\n\r\n", 5, "\r\n"},
        {"mixed, LF pair only", "A\r\nContent-length: 2\r\n\nab", 5, "\n"},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        int state = -1;
        EXPECT_EQ(analyzer.analyze(r.buffer, state), 1) << r.name;
        EXPECT_EQ(state, r.state) << r.name;
        EXPECT_EQ(analyzer.lastSeparator(), r.separator) << r.name;
        // An unfinished buffer is a normal step while reading, so it must not fill the error list.
        EXPECT_TRUE(errorEntries(analyzer).empty()) << r.name;
    }
}

TEST(HttpAnalyze, SeparatorFieldClearedWhenNoneFound) {
    THTTPAnalyzer analyzer;
    int state = 0;
    analyzer.analyze("GET / HTTP/1.0\n\n", state);
    ASSERT_EQ(analyzer.lastSeparator(), "\n");
    // Without an empty line the field has to be emptied; a kept LF would pass for the separator of
    // a buffer whose head has not ended.
    analyzer.analyze("GET / HTTP/1.0\n", state);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(analyzer.lastSeparator(), "");
}

TEST(HttpParse, HeadAndBody) {
    struct Row {
        const char* name;
        std::string buffer;
        // The rows named detected leave the search to parseHTTP, the row LF given names the
        // separator itself. Both ways must give the same parts.
        std::string separator;
        std::string firstLine;
        Headers headers;
        std::string body;
    };
    // Header names stay as written, so two spellings of one name give two map entries and a lookup
    // must use the spelling of the message; analyze, by contrast, matches Content-length in any
    // case. For one spelling the last line wins: X with 1 and then 2 leaves 2.
    const Row rows[] = {
        {"CRLF detected",
         "POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n0123456789",
         "",
         "POST /url HTTP/1.0",
         {{"Content-length", "10"}},
         "0123456789"},
        {"LF detected",
         "POST /url HTTP/1.0\nContent-length: 10\n\n0123456789",
         "",
         "POST /url HTTP/1.0",
         {{"Content-length", "10"}},
         "0123456789"},
        {"LF given",
         "POST /url HTTP/1.0\nContent-length: 10\n\n0123456789",
         "\n",
         "POST /url HTTP/1.0",
         {{"Content-length", "10"}},
         "0123456789"},
        {"later duplicate wins", "A\r\nX: 1\r\nX: 2\r\n\r\n", "", "A", {{"X", "2"}}, ""},
        {"case of names kept, no merging",
         "A\r\nContent-type: a\r\nCONTENT-TYPE: b\r\n\r\n",
         "",
         "A",
         {{"CONTENT-TYPE", "b"}, {"Content-type", "a"}},
         ""},
        {"blanks trimmed, inner kept",
         "A\r\n  X-Name  :  a  b \t\r\n\r\n",
         "",
         "A",
         {{"X-Name", "a  b"}},
         ""},
        {"cut at the first colon",
         "A\r\nHost: localhost:8000\r\n\r\n",
         "",
         "A",
         {{"Host", "localhost:8000"}},
         ""},
        {"line without colon skipped", "A\r\nnonsense\r\nX: 1\r\n\r\n", "", "A", {{"X", "1"}}, ""},
        {"empty value and empty name",
         "A\r\nX:\r\n: y\r\n\r\n",
         "",
         "A",
         {{"", "y"}, {"X", ""}},
         ""},
        {"Latin-1 letter at the end kept",
         "A\r\nName: Ren\xe9\r\n\r\n",
         "",
         "A",
         {{"Name", "Ren\xe9"}},
         ""},
        // With the LF separator a CR stays in the first line; trimming removes it elsewhere.
        {"CR before LF", "GET / HTTP/1.0\r\nX: b \r\n\n", "", "GET / HTTP/1.0\r", {{"X", "b"}}, ""},
        {"empty first line", "\r\n\r\nrest", "", "", {}, "rest"},
        {"body keeps its own line ends", "A\n\nline1\n\nline2\n", "", "A", {}, "line1\n\nline2\n"},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::string firstLine = "old", body = "old";
        // Filled in advance to show that a successful parse replaces the map instead of adding to
        // it.
        Headers headers{{"stale", "1"}};
        EXPECT_EQ(analyzer.parseHTTP(r.buffer, r.separator, firstLine, headers, body), 1) << r.name;
        EXPECT_EQ(firstLine, r.firstLine) << r.name;
        EXPECT_EQ(headers, r.headers) << r.name;
        EXPECT_EQ(body, r.body) << r.name;

        std::string headOnlyFirst;
        Headers headOnly;
        EXPECT_EQ(analyzer.parseHTTP(r.buffer, r.separator, headOnlyFirst, headOnly), 1) << r.name;
        EXPECT_EQ(headOnlyFirst, r.firstLine) << r.name;
        EXPECT_EQ(headOnly, r.headers) << r.name;
    }
}

TEST(HttpParse, Failures) {
    struct Row {
        const char* name;
        std::string buffer;
        std::string separator;
        int errorNo;
        std::string message;
    };
    // The second buffer has CR LF CR LF, in which two LF do not stand side by side, so a search
    // for the LF form finds no end of the head. That is error 3, while 1 means that no separator
    // could be detected.
    const Row rows[] = {
        {"no separator", "GET /url HTTP/1.0\r\n", "", 1, "no separator found"},
        {"LF given for a CRLF message",
         "POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n0123456789", "\n", 3,
         "invalid http buffer, because head separator is not found"},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        // On failure first line and headers keep their old contents but the body is emptied, so a
        // caller must look at the result before using them.
        std::string firstLine = "kept", body = "old";
        Headers headers{{"kept", "1"}};
        EXPECT_EQ(analyzer.parseHTTP(r.buffer, r.separator, firstLine, headers, body), 0) << r.name;
        EXPECT_EQ(firstLine, "kept") << r.name;
        EXPECT_EQ(headers, (Headers{{"kept", "1"}})) << r.name;
        EXPECT_EQ(body, "") << r.name;
        const TErrorRecord e = lastError(analyzer);
        EXPECT_EQ(e.location, kLocation + "parseHTTP") << r.name;
        EXPECT_EQ(e.errorNo, r.errorNo) << r.name;
        EXPECT_EQ(e.message, r.message) << r.name;
        EXPECT_EQ(e.desc, "") << r.name;
    }
}

TEST(HttpParse, HeadAndBodyGetters) {
    struct Row {
        const char* name;
        std::string buffer;
        std::string separator;
        int result;
        std::string head;
        std::string body;
        int errorNo;
        std::string message;
    };
    const std::string post = "POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n";
    // The head includes the empty line that ends it, so head and body together give back the
    // buffer. The announced length plays no part: with 10 announced, the two bytes present are
    // returned as the body.
    const Row rows[] = {
        {"no body", post, "", 1, post, "", 0, ""},
        {"two body bytes", post + "01", "", 1, post, "01", 0, ""},
        {"LF form", "POST /url HTTP/1.0\nContent-length: 10\n\n01", "", 1,
         "POST /url HTTP/1.0\nContent-length: 10\n\n", "01", 0, ""},
        {"separator given", post + "01", "\r\n", 1, post, "01", 0, ""},
        {"no separator", "POST /url HTTP/1.0\r\n", "", 0, "", "", 1, "no separator found"},
        {"no separator pair", post, "\n", 0, "", "", 3, "invalid HTTP paket"},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::string head = "untouched", body = "old";
        int length = -1;
        EXPECT_EQ(analyzer.getHead(r.buffer, r.separator, head), r.result) << r.name;
        EXPECT_EQ(analyzer.getBody(r.buffer, r.separator, body), r.result) << r.name;
        EXPECT_EQ(analyzer.getBodyLength(r.buffer, r.separator, length), r.result) << r.name;
        // extractHead cuts its first argument in place: afterwards the buffer holds the body and
        // the third argument the head. It gets a copy, as the row is still needed for comparison.
        std::string extracted = r.buffer, removed = "old";
        EXPECT_EQ(analyzer.extractHead(extracted, r.separator, removed), r.result) << r.name;
        if (r.result == 1) {
            EXPECT_EQ(head, r.head) << r.name;
            EXPECT_EQ(removed, r.head) << r.name;
            EXPECT_EQ(extracted, r.body) << r.name;
        } else {
            EXPECT_EQ(head, "untouched") << r.name;
            EXPECT_EQ(extracted, r.buffer) << r.name;
            // The removed head is emptied only once a separator is known.
            EXPECT_EQ(removed, r.errorNo == 3 ? "" : "old") << r.name;
        }
        // Holds for the failing rows too, where the expected body is empty: getBody clears its
        // output and getBodyLength sets 0 instead of leaving -1, whereas getHead leaves its output
        // alone.
        EXPECT_EQ(body, r.body) << r.name;
        EXPECT_EQ(length, static_cast<int>(r.body.size())) << r.name;

        const auto entries = errorEntries(analyzer);
        if (r.result == 1) {
            EXPECT_TRUE(entries.empty()) << r.name;
            continue;
        }
        // Must name the methods in the order of the calls above, since the entries are compared by
        // position.
        const char* operations[] = {"getHead", "getBody", "getBodyLength", "extractHead"};
        ASSERT_EQ(entries.size(), 4u) << r.name;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(entries[i].location, kLocation + operations[i]) << r.name;
            EXPECT_EQ(entries[i].errorNo, r.errorNo) << r.name;
            EXPECT_EQ(entries[i].message, r.message) << r.name;
        }
    }
}

TEST(HttpParse, IsHTTPCompleteEntries) {
    THTTPAnalyzer analyzer;
    EXPECT_EQ(analyzer.isHTTPComplete("POST /url HTTP/1.0\r\nContent-length: 10\r\n"), 0);
    // The inner parseHTTP records first and its caller then adds an entry of its own, so the cause
    // comes before the operation.
    const auto entries = errorEntries(analyzer);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].location, kLocation + "parseHTTP");
    EXPECT_EQ(entries[0].message, "no separator found");
    EXPECT_EQ(entries[1].location, kLocation + "isHTTPComplete");
    EXPECT_EQ(entries[1].errorNo, 1);
    EXPECT_EQ(entries[1].message, "can not parse http");

    THTTPAnalyzer quiet;
    // Nine of ten body bytes also give 0, but without entries. The entries, not the result, tell a
    // message that needs more bytes from one that cannot be parsed.
    EXPECT_EQ(quiet.isHTTPComplete("POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n012345678"), 0);
    EXPECT_TRUE(errorEntries(quiet).empty());
}

TEST(HttpParse, FirstLine) {
    struct Row {
        const char* name;
        std::string line;
        // Up to three parts; the third takes the remaining words joined by single blanks. Empty
        // stands for a refused line, which is one with fewer than two words.
        std::vector<std::string> parts;
    };
    const Row rows[] = {
        {"request line", "GET /index.html HTTP/1.0", {"GET", "/index.html", "HTTP/1.0"}},
        {"runs of blanks", "  GET   /index.html    HTTP/1.0 ", {"GET", "/index.html", "HTTP/1.0"}},
        {"status line", "HTTP/1.0 404 Not Found", {"HTTP/1.0", "404", "Not Found"}},
        {"reason with runs of blanks",
         "HTTP/1.0 200 all   is  well",
         {"HTTP/1.0", "200", "all is well"}},
        {"two words", "HTTP/1.0 200", {"HTTP/1.0", "200"}},
        {"a tab is no separator", "GET\t/x HTTP/1.0", {"GET\t/x", "HTTP/1.0"}},
        {"one word", "GET   ", {}},
        {"empty", "", {}},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::vector<std::string> parts{"stale"};
        const int expected = r.parts.empty() ? 0 : 1;
        EXPECT_EQ(analyzer.parseFirstLine(r.line, parts), expected) << r.name;
        EXPECT_EQ(parts, r.parts) << r.name;
        if (expected == 0) {
            const TErrorRecord e = lastError(analyzer);
            EXPECT_EQ(e.location, kLocation + "parseFirstLine") << r.name;
            EXPECT_EQ(e.message, "invalid first line") << r.name;
            EXPECT_EQ(e.desc, r.line) << r.name;
        }
    }
}

// The reading loop hands each grown buffer to analyzeAppended; whatever the block sizes, every
// answer must equal a fresh analysis of the same bytes.
TEST(HttpAnalyze, AppendedBlocksMatchFreshAnalysis) {
    // The messages bring ends that can fall across block borders: both separators, a closing tag
    // right after a stray opening bracket, lengths that are reached and lengths that are not, and
    // a buffer whose head does not end.
    const std::string messages[] = {
        "POST /url HTTP/1.0\r\nContent-length: 40\r\n\r\n" + std::string(40, 'x'),
        "HTTP/1.0 200 OK\nContent-Length: 30\n\n" + std::string(30, 'y'),
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><p>a</p><</HtMl>tail",
        "HTTP/1.0 200 OK\nContent-type: text/html\n\n<html>\r\n\r\n</html>",
        // An LF head whose body later brings "\r\n\r\n": the separator and the head change.
        "POST / HTTP/1.0\nContent-length: 100\n\nabc\r\n\r\nrest of the body",
        "HTTP/1.0 200 OK\r\nContent-length: -1\r\n\r\nnever complete",
        "no head at all, just bytes\r\n without an empty line",
        "\n\n",
        "A\r\r\n\r\n\n\nB",
    };
    // A fixed seed repeats the same blocks on each run, so a failure can be reproduced. The
    // standard fixes the output of mt19937, and taking a remainder below keeps the sizes
    // independent of the library.
    std::mt19937 random(20240611);
    for (const std::string& message : messages) {
        for (int round = 0; round < 40; ++round) {
            THTTPAnalyzer incremental;
            TProtocolAnalyzer::ProgressPtr progress;
            std::string buffer;
            std::size_t pos = 0;
            while (pos < message.size()) {
                // Blocks of 1 to 3 bytes in even rounds cut through CR LF CR LF and the closing
                // tag; odd rounds take 1 to 17. substr shortens the last block, and pos may then
                // pass the end, which stops the loop.
                const std::size_t block = 1 + random() % (round % 2 == 0 ? 3 : 17);
                // Taken before appending: it is the offset at which the new bytes begin, equal to
                // the length analysed last time.
                const std::size_t from = buffer.size();
                buffer += message.substr(pos, block);
                pos += block;

                int state = -1, expected = -1;
                ASSERT_EQ(incremental.analyzeAppended(buffer, from, progress, state), 1);
                THTTPAnalyzer fresh;
                fresh.analyze(buffer, expected);
                // ASSERT stops here because later steps build on the same progress.
                ASSERT_EQ(state, expected) << message << " at " << buffer.size();
                ASSERT_EQ(incremental.lastSeparator(), fresh.lastSeparator())
                    << message << " at " << buffer.size();
            }
        }
    }
}

TEST(HttpAnalyze, AppendedStartsAfreshOnAnotherBuffer) {
    THTTPAnalyzer analyzer;
    TProtocolAnalyzer::ProgressPtr progress;
    int state = -1;
    const std::string first = "HTTP/1.0 200 OK\r\nContent-length: 3\r\n\r\nabc";
    ASSERT_EQ(analyzer.analyzeAppended(first, 0, progress, state), 1);
    ASSERT_EQ(state, 5);
    // A new exchange with the same progress: offset 0 forgets the old buffer.
    analyzer.analyzeAppended("HTTP/1.0 200 OK\r\nContent-length: 9\r\n\r\nab", 0, progress, state);
    EXPECT_EQ(state, 3);
    // An offset that does not continue the last buffer is not trusted either.
    analyzer.analyzeAppended("GET / HTTP/1.0\n\n", 7, progress, state);
    // The last buffer had 40 bytes, so offset 7 does not continue it and the 16 bytes of the new
    // one are read from the start. The LF separator below shows that the earlier CR LF is gone.
    EXPECT_EQ(state, 5);
    EXPECT_EQ(analyzer.lastSeparator(), "\n");
}

// Two reading loops may share one analyzer (under its lock). Buffers of equal length at every
// step must still each be judged on their own bytes.
TEST(HttpAnalyze, SharedAnalyzerKeepsEachLoopsProgressApart) {
    const std::string a = "HTTP/1.0 200 OK\r\nContent-length: 6\r\n\r\nabcdef";
    // Both messages share their first 33 bytes and differ from the length on. B's head has 43
    // bytes, so just one byte of its body has been appended when A ends at 44.
    const std::string b =
        "HTTP/1.0 200 OK\r\nContent-length: 100000\r\n\r\n" + std::string(40, 'z');
    THTTPAnalyzer shared;
    TProtocolAnalyzer::ProgressPtr progressA;
    TProtocolAnalyzer::ProgressPtr progressB;
    std::string bufferA;
    std::string bufferB;
    int doneA = 0;
    int doneB = 0;
    for (std::size_t pos = 0; pos < a.size(); pos += 5) {
        const std::size_t from = bufferA.size();
        // Cut to what A has left: the last round appends 4 bytes to both. append would shorten A's
        // block by itself but not B's, and the equal lengths that the test depends on would be
        // lost.
        const std::size_t block = std::min<std::size_t>(5, a.size() - pos);
        bufferA.append(a, pos, block);
        bufferB.append(b, pos, block);
        ASSERT_EQ(bufferA.size(), bufferB.size());
        // The members are references, so a turn changes the progress and counter of its own loop,
        // even through the const Turn of the range loop.
        struct Turn {
            const char* name;
            const std::string& buffer;
            TProtocolAnalyzer::ProgressPtr& progress;
            int& complete;
        };
        for (const Turn& turn :
             {Turn{"A", bufferA, progressA, doneA}, Turn{"B", bufferB, progressB, doneB}}) {
            int state = -1;
            int expected = -1;
            ASSERT_EQ(shared.analyzeAppended(turn.buffer, from, turn.progress, state), 1);
            THTTPAnalyzer fresh;
            fresh.analyze(turn.buffer, expected);
            EXPECT_EQ(state, expected) << turn.name << " at " << turn.buffer.size();
            // stateComplete is tested as a bit within the state, so it is masked rather than
            // compared.
            if (state & THTTPAnalyzer::stateComplete)
                ++turn.complete;
        }
    }
    // A has two of its six body bytes at 40 bytes and the rest in the last round, at 44, which is
    // when it counts as complete.
    EXPECT_GT(doneA, 0);
    EXPECT_EQ(doneB, 0) << "B's body is far from its length";
}
} // namespace
