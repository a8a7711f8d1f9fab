/*
 * Drives the request parsing of THTTPAnalyzer with tables of inputs, from splitting a URL,
 * location or query up to looking up headers and parameters in a whole message. The table loops
 * build a new analyzer for each row, so an error record read afterwards belongs to that row's
 * call. Output arguments are filled with marker values beforehand, which shows whether a call
 * overwrites, clears, extends or leaves them. Return values are 1 or 0, and where a 0 comes with
 * an error record the row holds its expected number.
 */
#include "errorentries.h"
#include "thttpanalyzer.h"

#include <gtest/gtest.h>

namespace {
using Map = std::map<std::string, std::string>;
using Names = std::vector<std::string>;
// Error records name their place as this prefix plus the method, for example
// ".\thttpanalyzer.cpp:parseURL". The comparisons are exact, so the backslash and the missing
// directory are part of what callers see.
const std::string kLocation = ".\\thttpanalyzer.cpp:";

TEST(HttpUrl, ParseURL) {
    struct Row {
        const char* name;
        std::string url;
        // A 0 here means only that no path was found; unlike a URL with blanks, it leaves no error
        // record.
        int result;
        std::string scheme, location, path, query, fragment;
    };
    const Row rows[] = {
        {"path only", "/rgne/flip.html", 1, "", "", "/rgne/flip.html", "", ""},
        {"relative with query", "/rgne/flip.php?a=1&b=2", 1, "", "", "/rgne/flip.php", "a=1&b=2",
         ""},
        {"all five parts", "http://localhost:8000/rgne/flip.html?a=1#top", 1, "http",
         "localhost:8000", "/rgne/flip.html", "a=1", "top"},
        {"host and slash", "https://localhost/", 1, "https", "localhost", "/", "", ""},
        {"relative path without slash", "getsessionid1", 1, "", "", "getsessionid1", "", ""},
        {"absolute URL in the query stays relative", "/logon?to=http://localhost:8000/x.html", 1,
         "", "", "/logon", "to=http://localhost:8000/x.html", ""},
        // A fragment counts only behind a query.
        {"hash without query stays in the path", "/page#part", 1, "", "", "/page#part", "", ""},
        {"hash right after the question mark", "/p?#f", 1, "", "", "/p", "", "f"},
        {"nothing is decoded", "/a%20b?x=%41+", 1, "", "", "/a%20b", "x=%41+", ""},
        {"no path behind the location", "http://localhost:8000", 0, "http", "", "", "", ""},
        {"nothing behind the scheme", "http://", 0, "http", "", "", "", ""},
        {"empty", "", 0, "", "", "", "", ""},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        // With "x" in all five outputs, an expected empty string proves that the call cleared the
        // part, not that it skipped it.
        std::string scheme = "x", location = "x", path = "x", query = "x", fragment = "x";
        EXPECT_EQ(analyzer.parseURL(r.url, scheme, location, path, query, fragment), r.result)
            << r.name;
        EXPECT_EQ(scheme, r.scheme) << r.name;
        EXPECT_EQ(location, r.location) << r.name;
        EXPECT_EQ(path, r.path) << r.name;
        EXPECT_EQ(query, r.query) << r.name;
        EXPECT_EQ(fragment, r.fragment) << r.name;
        // Holds for the failing rows too, so a caller has only the return value to tell that the
        // URL had no path.
        EXPECT_TRUE(errorEntries(analyzer).empty()) << r.name;
    }
}

// A blank is the case that does get recorded: number 1, with the refused URL unchanged in the
// description.
TEST(HttpUrl, ParseURLRefusesBlanks) {
    THTTPAnalyzer analyzer;
    std::string s, l, p, q, f;
    EXPECT_EQ(analyzer.parseURL("/a b", s, l, p, q, f), 0);
    const TErrorRecord e = lastError(analyzer);
    EXPECT_EQ(e.location, kLocation + "parseURL");
    EXPECT_EQ(e.errorNo, 1);
    EXPECT_EQ(e.message, "invalid url:url has spaces");
    EXPECT_EQ(e.desc, "/a b");
}

// Splits "host:port" and falls back to the given port, here 443. On failure the host comes back
// empty and the port as that fallback, so neither "stale" nor -1 survives in a row.
TEST(HttpUrl, ParseLocation) {
    struct Row {
        const char* name;
        std::string location;
        int result;
        std::string host;
        int port;
        // 1 stands for a bad shape or port and 2 for a blank inside the host. The 0 in the
        // successful rows is not compared, as the record is read only after a failure.
        int errorNo;
        // The location after trimming, as " :: " is reported as "::". The blank inside the host is
        // recorded with an empty description.
        std::string desc;
    };
    // Empty parts around a colon do not count, so ":8080" has the single part "8080", which
    // becomes the host, and the port stays 443. Ports run from 1 to 65535; 65537 would turn into 1
    // if it were cut to 16 bits, so it has to be refused before any narrowing.
    const Row rows[] = {
        {"bare host", "localhost", 1, "localhost", 443, 0, ""},
        {"host and port", "localhost:5800", 1, "localhost", 5800, 0, ""},
        {"blanks around", "  127.0.0.1:80 ", 1, "127.0.0.1", 80, 0, ""},
        {"trailing colon", "localhost:", 1, "localhost", 443, 0, ""},
        {"leading colon", ":8080", 1, "8080", 443, 0, ""},
        {"highest port", "h:65535", 1, "h", 65535, 0, ""},
        {"port zero", "h:0", 0, "", 443, 1, "h:0"},
        {"port beyond 65535 is not wrapped", "h:65537", 0, "", 443, 1, "h:65537"},
        {"negative port", "h:-80", 0, "", 443, 1, "h:-80"},
        {"port without digits", "h:http", 0, "", 443, 1, "h:http"},
        {"three parts", "h:1:2", 0, "", 443, 1, "h:1:2"},
        {"only colons", " :: ", 0, "", 443, 1, "::"},
        {"blank between host and port", "localhost 5800", 0, "", 443, 2, ""},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::string host = "stale";
        int port = -1;
        EXPECT_EQ(analyzer.parseLocation(r.location, host, port, 443), r.result) << r.name;
        EXPECT_EQ(host, r.host) << r.name;
        EXPECT_EQ(port, r.port) << r.name;
        if (r.result == 0) {
            const TErrorRecord e = lastError(analyzer);
            EXPECT_EQ(e.location, kLocation + "parseLocation") << r.name;
            EXPECT_EQ(e.errorNo, r.errorNo) << r.name;
            EXPECT_EQ(e.message, r.errorNo == 1 ? "invalid location" : "invalid host") << r.name;
            EXPECT_EQ(e.desc, r.desc) << r.name;
        }
    }
}

// The map is emptied before parsing, also when the call then fails. Pairs read before a bad item
// stay in it: "a=1&junk&b=2" returns 0 with a=1 stored and b never reached, so callers must look
// at the result before using the map.
TEST(HttpUrl, ParseQuery) {
    struct Row {
        const char* name;
        std::string query;
        int result;
        Map params;
        int errorNo;
    };
    // An item is cut at its first equals sign, so "c=d=e" gives the value "d=e" and "=b" gives an
    // empty name. Blanks around name and value go, while %20 and + stay for decode. Names differ
    // by case here, although parseForParameters finds them in any case.
    const Row rows[] = {
        {"one pair", "hallo=Welt", 1, {{"hallo", "Welt"}}, 0},
        {"three pairs", "a=1&b=2&c=3", 1, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, 0},
        {"empty items skipped", "&a=1&&b=2&", 1, {{"a", "1"}, {"b", "2"}}, 0},
        {"trimmed, not decoded", " a = x%20y+ ", 1, {{"a", "x%20y+"}}, 0},
        {"empty value, empty name, second equals sign",
         "a=&=b&c=d=e",
         1,
         {{"", "b"}, {"a", ""}, {"c", "d=e"}},
         0},
        {"later name wins, case kept", "A=1&a=2&A=3", 1, {{"A", "3"}, {"a", "2"}}, 0},
        {"empty", "", 0, {}, 1},
        {"item without equals sign after a good one", "a=1&junk&b=2", 0, {{"a", "1"}}, 2},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        Map params{{"stale", "1"}};
        EXPECT_EQ(analyzer.parseQuery(r.query, params), r.result) << r.name;
        EXPECT_EQ(params, r.params) << r.name;
        if (r.result == 0) {
            const TErrorRecord e = lastError(analyzer);
            EXPECT_EQ(e.location, kLocation + "parseQuery") << r.name;
            EXPECT_EQ(e.errorNo, r.errorNo) << r.name;
            EXPECT_EQ(e.message, r.errorNo == 1 ? "buffer empty" : "invalid query format")
                << r.name;
        }
    }
}

// Turns %XX into one byte and + into a blank. A failing call still leaves what it had decoded:
// "ab%" returns 0 with "ab" in the output.
TEST(HttpUrl, Decode) {
    struct Row {
        const char* name;
        std::string in;
        int result;
        std::string out;
    };
    // The first row ends in four blanks: one typed, one from %20, one typed and one from the plus.
    // A single digit at the end is taken as the whole value, so "a%7" ends in byte 7. The NUL row
    // gives its length of 2 explicitly, because a string built from the bare literal would stop at
    // the NUL.
    const Row rows[] = {
        {"blanks and plus", "hallo %20 +", 1, "hallo    "},
        {"high byte and line end", "hallo%F6%0D%0A", 1, "hallo\xF6\r\n"},
        {"lower-case digits", "%c3%a4", 1, "\xC3\xA4"},
        {"one digit at the end", "a%7", 1, "a\x07"},
        {"NUL byte", "%00x", 1, std::string("\0x", 2)},
        {"percent at the end", "ab%", 0, "ab"},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        std::string out = "stale";
        EXPECT_EQ(analyzer.decode(r.in, out), r.result) << r.name;
        EXPECT_EQ(out, r.out) << r.name;
    }
    THTTPAnalyzer analyzer;
    std::string out;
    analyzer.decode("%", out);
    EXPECT_EQ(lastError(analyzer).message,
              "invalid buffer: there is a 'percent symbol' but no ascii value");
}

// The method name is the URL path with its leading slash dropped and the other slashes turned into
// dots; the query is left out. A request for another host is no error: it returns 1 with an empty
// name, so a caller has to check the name as well as the result.
TEST(HttpUrl, GetMethodName) {
    struct Row {
        const char* name;
        std::string request;
        int result;
        std::string method;
        // Tells the stages apart: 1 for a head without its closing empty line, 2 for a first line
        // that cannot be split, 3 for a URL without a path, 5 for a path that leaves no name.
        int errorNo;
    };
    // The host is compared without regard to case, so "LocalHost" is local, but with its port, so
    // "localhost:80" is not. Two bare line feeds end the head just as two CR LF pairs do.
    const Row rows[] = {
        {"one segment", "Get /method HTTP/1.0\r\n\r\n", 1, "method", 0},
        {"two segments", "Get /subdir/method HTTP/1.0\r\n\r\n", 1, "subdir.method", 0},
        {"local absolute URL", "GET http://LocalHost/subdir/method?x=1 HTTP/1.0\r\n\r\n", 1,
         "subdir.method", 0},
        {"loopback address", "GET http://127.0.0.1/m HTTP/1.0\n\n", 1, "m", 0},
        {"remote host", "GET http://portal.local/subdir/method HTTP/1.0\r\n\r\n", 1, "", 0},
        {"local host with port counts as remote", "GET http://localhost:80/m HTTP/1.0\r\n\r\n", 1,
         "", 0},
        {"no empty line", "Get /subdir/method HTTP/1.0\r\n", 0, "unset", 1},
        {"one-word first line", "GET\r\n\r\n", 0, "unset", 2},
        {"URL with no path", "GET http://localhost HTTP/1.0\r\n\r\n", 0, "unset", 3},
        {"bare slash", "GET / HTTP/1.0\r\n\r\n", 0, "unset", 5},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        // "unset" separates the two kinds of nothing: a remote host empties the name, a failure
        // leaves it alone.
        std::string method = "unset";
        EXPECT_EQ(analyzer.getMethodName(r.request, method), r.result) << r.name;
        EXPECT_EQ(method, r.method) << r.name;
        if (r.result == 0) {
            const TErrorRecord e = lastError(analyzer);
            EXPECT_EQ(e.location, kLocation + "getMethodName") << r.name;
            EXPECT_EQ(e.errorNo, r.errorNo) << r.name;
        }
    }
}

// A full message whose ten body bytes match its Content-length.
const std::string kAnswer = "GET /index.html HTTP/1.0\r\nContent-type: text/html\r\n"
                            "Content-length: 10\r\n\r\n0123456789";

// Found headers are added to the caller's map, while the list of missing names is replaced. Header
// names match in any case, and the map uses the spelling asked for.
TEST(HttpLookup, GetHeader) {
    struct Row {
        const char* name;
        Names keys;
        // 1 upper-cases the keys of the result map only; the lookup ignores case either way.
        int upperCaseKeys;
        Map values;
        Names missing;
    };
    const Row rows[] = {
        {"both found",
         {"Content-type", "Content-length"},
         0,
         {{"Content-length", "10"}, {"Content-type", "text/html"}},
         {}},
        {"other case, keys as asked",
         {"CONTENT-TYPE", "content-length"},
         0,
         {{"CONTENT-TYPE", "text/html"}, {"content-length", "10"}},
         {}},
        {"upper-cased keys", {"Content-type"}, 1, {{"CONTENT-TYPE", "text/html"}}, {}},
        // One missing name leaves every value out.
        {"one missing", {"Content-type", "CardId"}, 0, {{"kept", "1"}}, {"CardId"}},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        Map values{{"kept", "1"}};
        Names missing{"stale"};
        // The result is 1 even when a name is missing, so only the missing list tells that the
        // values were left out.
        EXPECT_EQ(analyzer.getHeader(kAnswer, r.keys, values, missing, r.upperCaseKeys), 1)
            << r.name;
        // Rows list just the looked-up values, so the surviving "kept" entry is added here. The
        // row with a missing name lists it itself, being its whole expected map.
        Map expected = r.values;
        if (r.missing.empty())
            expected["kept"] = "1";
        EXPECT_EQ(values, expected) << r.name;
        EXPECT_EQ(missing, r.missing) << r.name;
    }
    THTTPAnalyzer analyzer;
    Map values;
    Names missing;
    EXPECT_EQ(analyzer.getHeader("GET / HTTP/1.0\r\n", {"A"}, values, missing, 0), 0);
    EXPECT_EQ(lastError(analyzer).location, kLocation + "getHeader");
    EXPECT_EQ(lastError(analyzer).message, "head can not be extracted");
}

// Collects named values from the headers and from the query, which is the URL's for GET and the
// body for POST. Unlike getHeader, it clears the map first and returns the values it found even
// when other names are missing.
TEST(HttpLookup, ParseForParameters) {
    const std::string get = "GET /index.html?Param1=Hello&param2=World HTTP/1.0\r\n"
                            "Param3: Foo\r\nParam4: Bar\r\n\r\n";
    struct Row {
        const char* name;
        std::string request;
        Names keys;
        int upperCaseKeys;
        int result;
        Map values;
        // Failures 1 and 2 come before any lookup and leave this empty. The later ones, 53 to 55,
        // report the name that was asked for as missing.
        Names missing;
        int errorNo;
    };
    // Content-length decides when a POST is complete: "user=anna&pin=1" has exactly the 15 bytes
    // announced, whereas "a=b" has 3 of 9 and fails with number 1. Names match in any case, so
    // "Param2" finds "param2" in the query, and the result key keeps the caller's spelling.
    const Row rows[] = {
        {"GET: two from the query, two from headers",
         get,
         {"Param1", "Param2", "Param3", "Param4"},
         0,
         1,
         {{"Param1", "Hello"}, {"Param2", "World"}, {"Param3", "Foo"}, {"Param4", "Bar"}},
         {},
         0},
        {"upper-cased keys",
         get,
         {"param1", "param3"},
         1,
         1,
         {{"PARAM1", "Hello"}, {"PARAM3", "Foo"}},
         {},
         0},
        {"absent name", get, {"Param1", "Param5"}, 0, 1, {{"Param1", "Hello"}}, {"Param5"}, 0},
        {"a header wins over the query",
         "GET /x?Param3=fromQuery HTTP/1.0\r\nParam3: fromHeader\r\n\r\n",
         {"Param3"},
         0,
         1,
         {{"Param3", "fromHeader"}},
         {},
         0},
        {"POST: the body is the query",
         "POST /x HTTP/1.0\r\nContent-length: 15\r\n\r\nuser=anna&pin=1",
         {"user", "PIN"},
         0,
         1,
         {{"PIN", "1"}, {"user", "anna"}},
         {},
         0},
        {"post in lower case",
         "post /x HTTP/1.0\r\nContent-length: 3\r\n\r\na=b",
         {"a"},
         0,
         1,
         {{"a", "b"}},
         {},
         0},
        {"GET without query", "GET /x HTTP/1.0\r\n\r\n", {"a"}, 0, 1, {}, {"a"}, 0},
        {"values are not decoded",
         "GET /x?a=%41+b HTTP/1.0\r\n\r\n",
         {"a"},
         0,
         1,
         {{"a", "%41+b"}},
         {},
         0},
        // The completeness rule holds: an html message waits for its closing tag.
        {"text/html without closing tag",
         "GET /index.html?Param1=Hello HTTP/1.0\r\nContent-type: text/html\r\n\r\n",
         {"Param1"},
         0,
         0,
         {},
         {},
         1},
        {"incomplete body",
         "POST /x HTTP/1.0\r\nContent-length: 9\r\n\r\na=b",
         {"a"},
         0,
         0,
         {},
         {},
         1},
        {"one-word first line", "GET\r\n\r\n", {"a"}, 0, 0, {}, {}, 2},
        {"other method", "PUT /x?a=1 HTTP/1.0\r\n\r\n", {"a"}, 0, 0, {}, {"a"}, 55},
        {"URL without path", "GET http://localhost HTTP/1.0\r\n\r\n", {"a"}, 0, 0, {}, {"a"}, 54},
        {"query item without equals sign", "GET /x?a HTTP/1.0\r\n\r\n", {"a"}, 0, 0, {}, {"a"}, 53},
    };
    for (const Row& r : rows) {
        THTTPAnalyzer analyzer;
        // Neither marker may survive in a row, not even after an early failure.
        Map values{{"stale", "1"}};
        Names missing{"stale"};
        EXPECT_EQ(analyzer.parseForParameters(r.request, r.keys, values, missing, r.upperCaseKeys),
                  r.result)
            << r.name;
        EXPECT_EQ(values, r.values) << r.name;
        EXPECT_EQ(missing, r.missing) << r.name;
        if (r.result == 0) {
            const TErrorRecord e = lastError(analyzer);
            EXPECT_EQ(e.location, kLocation + "parseForParameters") << r.name;
            EXPECT_EQ(e.errorNo, r.errorNo) << r.name;
        }
    }
}

// Pins the wording for a message that is still incomplete, here because its html type has no
// closing tag yet.
TEST(HttpLookup, IncompleteMessageEntry) {
    THTTPAnalyzer analyzer;
    Map values;
    Names missing;
    analyzer.parseForParameters("GET / HTTP/1.0\r\nContent-type: text/html\r\n\r\n", {"a"}, values,
                                missing, 0);
    const TErrorRecord e = lastError(analyzer);
    EXPECT_EQ(e.message, "http buffer is not complete");
    EXPECT_EQ(e.desc, "if buffer is not complete then parsing the body for parameters will "
                      "return undefined results");
}
} // namespace
