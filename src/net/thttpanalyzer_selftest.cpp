// The analyzer's own check of its operations, printed group by group.
#include "thttpanalyzer.h"

#include "pxtoolbox.h"

#include <iostream>

namespace {
using Parts = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

// Runs fixed inputs through the analyzer's operations and the strip and split helpers, and
// compares the results with values written out here. The groups run one after another, each
// announced on standard output and closed with OK. The first check that does not hold ends the
// whole run with its source line and the printed error list. Messages are built once in CRLF form,
// and several groups repeat them with bare LF. Url holds the five parts of a parsed URL so that
// one comparison covers them.
struct Url {
    std::string scheme, location, path, query, fragment;
    bool operator==(const Url&) const = default;
};
} // namespace

// Returns 1 when all checks hold and leaves failures untouched then, so the caller should judge by
// the return value.
int THTTPAnalyzer::selfTest(int& failures) {
    auto group = [](const char* name) { std::cout << "testing " << name << "()..." << std::endl; };
    auto passed = [] { std::cout << "OK" << std::endl; };
    // Returns 0 so that a check can report and leave selfTest in a single return statement.
    auto fail = [this, &failures](int line) {
        failures = line;
        printErrorList();
        std::cout << "FALSE!" << std::endl;
        return 0;
    };
// A macro is needed because __LINE__ must be that of the check and the return must leave selfTest
// itself. The do and while (0) make it one statement that takes a semicolon, also inside an if.
#define HTTP_SELFTEST_CHECK(condition)                                                             \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return fail(__LINE__);                                                                 \
    } while (0)

    group("strip");
    // Each text is a fresh std::string because strip changes its argument in place.
    for (std::string text : {"  abc  ", "  abc", "abc  "}) {
        strip(text);
        HTTP_SELFTEST_CHECK(text == "abc");
    }
    passed();

    group("parseURL");
    auto url = [this](const std::string& text, Url& parts) {
        return parseURL(text, parts.scheme, parts.location, parts.path, parts.query,
                        parts.fragment);
    };
    // Covers absolute URLs with and without port, query and fragment, and bare paths, whose scheme
    // and location must come out empty. In the /logon row the "://" belongs to the query and must
    // not be taken for a scheme.
    const struct {
        const char* text;
        Url expected;
    } urls[] = {
        {"http://localhost:8000/rgne/flip.html?a=1&b=2#top",
         {"http", "localhost:8000", "/rgne/flip.html", "a=1&b=2", "top"}},
        {"http://localhost:8000/rgne/flip.html?a=1&b=2",
         {"http", "localhost:8000", "/rgne/flip.html", "a=1&b=2", ""}},
        {"http://localhost/", {"http", "localhost", "/", "", ""}},
        {"https://localhost:8443/rgne/flip.html",
         {"https", "localhost:8443", "/rgne/flip.html", "", ""}},
        {"/rgne/flip.html", {"", "", "/rgne/flip.html", "", ""}},
        {"/rgne/flip.php?a=1", {"", "", "/rgne/flip.php", "a=1", ""}},
        {"/logon?target=http://localhost:8000/start.html",
         {"", "", "/logon", "target=http://localhost:8000/start.html", ""}},
        {"https://portal.local:443/cgi/run?x=1&y=2&z=3",
         {"https", "portal.local:443", "/cgi/run", "x=1&y=2&z=3", ""}},
    };
    for (const auto& row : urls) {
        // A new Url for each row keeps parts of the previous one from hiding a field that was not
        // set.
        Url got;
        HTTP_SELFTEST_CHECK(url(row.text, got) == 1);
        HTTP_SELFTEST_CHECK(got == row.expected);
    }
    passed();

    group("split");
    Parts parts;
    split("a:b:c", ":", parts, 0);
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas in the list would otherwise split the macro argument.
    HTTP_SELFTEST_CHECK((parts == Parts{"a", "b", "c"}));
    // A limit of 1 means one cut with the rest kept whole. readHead depends on this for header
    // values that contain a colon.
    split("a:b:c", ":", parts, 1);
    HTTP_SELFTEST_CHECK((parts == Parts{"a", "b:c"}));
    // A separator at the end produces an empty last part instead of being ignored.
    split("a:b:", ":", parts, 0);
    HTTP_SELFTEST_CHECK((parts == Parts{"a", "b", ""}));
    split("a::", ":", parts, 1);
    HTTP_SELFTEST_CHECK((parts == Parts{"a", ":"}));
    passed();

    group("parseFirstLine");
    HTTP_SELFTEST_CHECK(parseFirstLine("GET /index.html HTTP/1.0", parts) == 1);
    HTTP_SELFTEST_CHECK((parts == Parts{"GET", "/index.html", "HTTP/1.0"}));
    // Repeated and trailing spaces must give the same three parts as the tidy line before.
    HTTP_SELFTEST_CHECK(parseFirstLine("GET   /index.html    HTTP/1.0 ", parts) == 1);
    HTTP_SELFTEST_CHECK((parts == Parts{"GET", "/index.html", "HTTP/1.0"}));
    // Only one word remains once the empty ones are removed, which is too few. The next check
    // shows that the parts of the previous call are gone as well.
    HTTP_SELFTEST_CHECK(parseFirstLine("GET  ", parts) == 0);
    HTTP_SELFTEST_CHECK(parts.empty());
    passed();

    group("parseLocation");
    std::string host;
    int port = 0;
    // The default port 443 applies when the location names none; in the next call 5800 takes its
    // place.
    HTTP_SELFTEST_CHECK(parseLocation("localhost", host, port, 443) == 1);
    HTTP_SELFTEST_CHECK(host == "localhost" && port == 443);
    HTTP_SELFTEST_CHECK(parseLocation("localhost:5800", host, port, 443) == 1);
    HTTP_SELFTEST_CHECK(host == "localhost" && port == 5800);
    HTTP_SELFTEST_CHECK(parseLocation("localhost 5800", host, port, 443) == 0);
    passed();

    // The same messages in both line-separator forms.
    auto withLf = [](std::string text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                out.push_back(text[i]);
        return out;
    };
    const std::string getComplete = "GET /url HTTP/1.0\r\n\r\n";
    // The announced length of 10 matches the ten digits of the body, which makes this message
    // exactly complete.
    const std::string postComplete = "POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n0123456789";
    // Has a single line end and no empty line, so no separator pair exists and analyze must report
    // 0.
    const std::string getNoEnd = "GET /url HTTP/1.0\r\n";

    group("analyze");
    for (int lfForm = 0; lfForm < 2; ++lfForm) {
        auto form = [&](const std::string& s) { return lfForm != 0 ? withLf(s) : s; };
        // Starts at a value that analyze does not report, so a state left unwritten would fail the
        // check.
        int state = -1;
        // 5 is stateHeadFound plus stateComplete, 1 + 4. This request has neither a length nor a
        // content type, so it is complete with its head.
        HTTP_SELFTEST_CHECK(analyze(form(getComplete), state) == 1 && state == 5);
        HTTP_SELFTEST_CHECK(analyze(form(postComplete), state) == 1 && state == 5);
        HTTP_SELFTEST_CHECK(analyze(form(getNoEnd), state) == 1 && state == 0);
    }
    passed();

    group("getBodyLength");
    for (int lfForm = 0; lfForm < 2; ++lfForm) {
        auto form = [&](const std::string& s) { return lfForm != 0 ? withLf(s) : s; };
        const std::string head = "POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n";
        int length = -1;
        HTTP_SELFTEST_CHECK(getBodyLength(form(postComplete), length) == 1 && length == 10);
        // A head without body bytes is a success with length 0, which the return value of 1 tells
        // apart from a failure.
        HTTP_SELFTEST_CHECK(getBodyLength(form(head), length) == 1 && length == 0);
        // The length is that of the bytes that have arrived, here 2, and not the 10 from the
        // header.
        HTTP_SELFTEST_CHECK(getBodyLength(form(head + "01"), length) == 1 && length == 2);
    }
    passed();

    group("parseHTTP");
    for (int lfForm = 0; lfForm < 2; ++lfForm) {
        const std::string message = lfForm != 0 ? withLf(postComplete) : postComplete;
        // The empty string makes parseHTTP detect the separator, the other value names the
        // matching one. Both must lead to the same parts.
        for (const std::string& given : {std::string(), std::string(lfForm != 0 ? "\n" : "\r\n")}) {
            std::string firstLine, body;
            Map headers;
            HTTP_SELFTEST_CHECK(parseHTTP(message, given, firstLine, headers, body) == 1);
            HTTP_SELFTEST_CHECK(firstLine == "POST /url HTTP/1.0");
            HTTP_SELFTEST_CHECK((headers == Map{{"Content-length", "10"}}));
            HTTP_SELFTEST_CHECK(body == "0123456789");
        }
    }
    {
        std::string firstLine, body;
        Map headers;
        // The CRLF message contains no "\n\n", so the wrongly named separator has to be refused
        // and must not be replaced by a detected one.
        HTTP_SELFTEST_CHECK(parseHTTP(postComplete, "\n", firstLine, headers, body) == 0);
    }
    passed();

    group("isHTTPComplete");
    HTTP_SELFTEST_CHECK(isHTTPComplete(postComplete) == 1);
    // The three refusals differ in cause: here the empty line is missing, then no body byte has
    // arrived, and last there are nine of ten.
    HTTP_SELFTEST_CHECK(isHTTPComplete("POST /url HTTP/1.0\r\nContent-length: 10\r\n") == 0);
    HTTP_SELFTEST_CHECK(isHTTPComplete("POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n") == 0);
    HTTP_SELFTEST_CHECK(
        isHTTPComplete("POST /url HTTP/1.0\r\nContent-length: 10\r\n\r\n012345678") == 0);
    passed();

    group("getMethodName");
    // The path elements are joined with dots, and a query is left out of the name. The row with
    // remote.host expects success together with an empty name.
    const struct {
        const char* request;
        int result;
        const char* name;
    } methods[] = {
        {"Get /method HTTP/1.0\r\n\r\n", 1, "method"},
        {"Get /subdir/method HTTP/1.0\r\n\r\n", 1, "subdir.method"},
        {"GET http://localhost/subdir/method?a=1 HTTP/1.0\r\n\r\n", 1, "subdir.method"},
        {"GET http://remote.host/subdir/method HTTP/1.0\r\n\r\n", 1, ""},
    };
    for (const auto& row : methods) {
        // The preset text makes sure that an expected empty name was really written by the call.
        std::string name = "unset";
        HTTP_SELFTEST_CHECK(getMethodName(row.request, name) == row.result);
        HTTP_SELFTEST_CHECK(name == row.name);
    }
    {
        std::string name;
        HTTP_SELFTEST_CHECK(getMethodName("Get /subdir/method HTTP/1.0\r\n", name) == 0);
    }
    passed();

    group("parseQuery");
    Map params;
    HTTP_SELFTEST_CHECK(parseQuery("a=1&b=2&c=3", params) == 1);
    HTTP_SELFTEST_CHECK((params == Map{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    // The map still holds a, b and c from the call before, so this also checks that old entries
    // are removed.
    HTTP_SELFTEST_CHECK(parseQuery("hallo=Welt", params) == 1);
    HTTP_SELFTEST_CHECK((params == Map{{"hallo", "Welt"}}));
    passed();

    group("decode");
    std::string decoded;
    // The four spaces expected come from a plain space, %20, another plain space and the plus
    // sign.
    HTTP_SELFTEST_CHECK(decode("hallo %20 +", decoded) == 1 && decoded == "hallo    ");
    // %F6 has to become the single byte F6, without conversion to another character set, and
    // %0D%0A a real line end.
    HTTP_SELFTEST_CHECK(decode("hallo%F6%0D%0A", decoded) == 1 && decoded == "hallo\xF6\r\n");
    passed();

    group("makeHTTP");
    std::string message;
    // The 11 is the length of "Hello World" and is supplied here because makeHTTP adds no length
    // without encryption. The names are listed in sorted order, which is also the order in the
    // expected text.
    HTTP_SELFTEST_CHECK(makeHTTP("POST query.php HTTP/1.0",
                                 {{"Content-length", "11"}, {"Content-type", "text/html"}},
                                 "Hello World", message, 0) == 1);
    HTTP_SELFTEST_CHECK(message == "POST query.php HTTP/1.0\r\nContent-length: 11\r\n"
                                   "Content-type: text/html\r\n\r\nHello World");
    passed();

    // A text/html request would wait for its closing tag, so this one names no content type.
    group("parseForParameters");
    // Two of the parameters are in the query and two in the headers, so a single call has to
    // collect from both places.
    const std::string request = "GET /index.html?Param1=Hello&Param2=World HTTP/1.0\r\n"
                                "Param3: Foo\r\nParam4: Bar\r\n\r\n";
    Map values;
    Parts missing;
    HTTP_SELFTEST_CHECK(parseForParameters(request, {"Param1", "Param2", "Param3", "Param4"},
                                           values, missing, 0) == 1);
    HTTP_SELFTEST_CHECK(missing.empty());
    HTTP_SELFTEST_CHECK(
        (values ==
         Map{{"Param1", "Hello"}, {"Param2", "World"}, {"Param3", "Foo"}, {"Param4", "Bar"}}));
    // A key that is found nowhere does not make the call fail; it is reported in missing, which
    // must not list the key that was found.
    HTTP_SELFTEST_CHECK(parseForParameters(request, {"Param1", "Param5"}, values, missing, 0) == 1);
    HTTP_SELFTEST_CHECK((missing == Parts{"Param5"}));
    passed();

    group("insertHeader");
    std::string buffer = "GET /index.html HTTP/1.0\r\nContent-type: text/plain\r\n"
                         "Content-length: 10\r\n\r\n0123456789";
    // Neither name exists yet, so both are added. The checks below parse the result again and
    // expect four headers and an unchanged body.
    HTTP_SELFTEST_CHECK(insertHeader(buffer, {{"SessionKey", "4711"}, {"CardID", "0815"}}) == 1);
    {
        std::string firstLine, body;
        Map headers;
        HTTP_SELFTEST_CHECK(parseHTTP(buffer, firstLine, headers, body) == 1);
        HTTP_SELFTEST_CHECK((headers == Map{{"CardID", "0815"},
                                            {"Content-length", "10"},
                                            {"Content-type", "text/plain"},
                                            {"SessionKey", "4711"}}));
        HTTP_SELFTEST_CHECK(body == "0123456789");
    }
    passed();

    group("getHeader");
    // The type is text/html, but completionRule looks at the length first, so the ten body bytes
    // make this message complete without a closing tag.
    const std::string answer = "GET /index.html HTTP/1.0\r\nContent-type: text/html\r\n"
                               "Content-length: 10\r\n\r\n0123456789";
    // Drops the parameters of the earlier group, so that the exact comparison below sees just what
    // getHeader stored.
    values.clear();
    HTTP_SELFTEST_CHECK(getHeader(answer, {"Content-type", "Content-length"}, values, missing, 0) ==
                        1);
    HTTP_SELFTEST_CHECK(missing.empty());
    HTTP_SELFTEST_CHECK((values == Map{{"Content-length", "10"}, {"Content-type", "text/html"}}));
    // As with parseForParameters, an absent header leaves the result at 1 and appears in missing.
    HTTP_SELFTEST_CHECK(getHeader(answer, {"Content-type", "CardId"}, values, missing, 0) == 1);
    HTTP_SELFTEST_CHECK((missing == Parts{"CardId"}));
    passed();

#undef HTTP_SELFTEST_CHECK
    return 1;
}
