// Requests built by the HTTP analyzer go to real servers on loopback over plain and TLS
// connections; the answers are read with the reading loop until the analyzer calls them
// complete, then taken apart.
#include "netfixture.h"
#include "nettestsupport.h"
#include "tconnection.h"
#include "thttpanalyzer.h"
#include "tnettools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {
using Map = std::map<std::string, std::string>;

// The parameter is the mode that exchange() hands to connect(): 0 for plain TCP, 1 for TLS. Each
// TEST_P body thus runs twice against the same expectations, with a server started to match the
// mode.
class HttpExchange : public NetTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override { installClientFiles(); }
    int mode() const { return GetParam(); }

    // The echo server, speaking TLS in mode 1.
    void startEchoServer() {
        std::vector<std::string> argv{NETTEST_PYTHON, HTTP_ECHO_SCRIPT};
        if (mode() == 1)
            argv.insert(argv.end(), {"--cert", cert("host.pem"), "--key", cert("host.key")});
        server = std::make_unique<nettest::ChildProcess>(argv);
        // The server's first line names its port. Waiting for the line end makes sure the number
        // has arrived whole before it is parsed.
        ASSERT_TRUE(server->waitForOutput("\n", 15000)) << server->output();
        ASSERT_EQ(server->output().rfind("PORT ", 0), 0u) << server->output();
        // Skips the five characters of "PORT "; from "PORT 40123\n" stoi takes 40123 and stops at
        // the line end.
        port = std::stoi(server->output().substr(5));
    }

    // Sends request and reads the answer until it is complete.
    void exchange(const std::string& request, std::string& answer) {
        TConnection conn;
        ASSERT_EQ(conn.connect("localhost", port, mode(), 1), 1) << lastErrorOf(conn).desc;
        ASSERT_EQ(conn.write(request, 5000), 1) << lastErrorOf(conn).desc;
        TNetTools tools;
        int state = -1;
        // Asks for state 4, yet a complete answer ends in state 5, so the state asked for acts as
        // a lower bound. The -1 before the call shows that state was really set.
        ASSERT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, answer, state, 1, 5000), 1)
            << lastErrorOf(tools).message << " / " << lastErrorOf(conn).message;
        EXPECT_EQ(state, 5);
        conn.close();
    }

    // Status line, the named headers and the body of an answer.
    void takeApart(const std::string& answer, const std::vector<std::string>& names,
                   std::string& statusLine, Map& values, std::string& body) {
        Map headers;
        ASSERT_EQ(analyzer.parseHTTP(answer, statusLine, headers, body), 1);
        std::vector<std::string> missing;
        // The look-up ignores case and files each value under the caller's spelling: the tests ask
        // for both "x-request-path" and "X-Request-Path" and read the map with the same spelling.
        // With a last argument of 1 the keys are upper-cased instead, as in
        // HtmlAnswerEndsWithClosingTag.
        ASSERT_EQ(analyzer.getHeader(answer, names, values, missing, 0), 1);
        // front() is evaluated only if this check fails, and then missing has an element.
        EXPECT_TRUE(missing.empty()) << missing.front();
    }

    THTTPAnalyzer analyzer;
    std::unique_ptr<nettest::ChildProcess> server;
    int port = 0;
};

TEST_P(HttpExchange, RequestLineWithoutLeadingSlash) {
    startEchoServer();
    std::string request, answer;
    ASSERT_EQ(analyzer.makeHTTP("GET getsessionid1 HTTP/1.0", {}, "", request, 0), 1);
    exchange(request, answer);
    std::string statusLine, body;
    Map values;
    takeApart(answer, {"x-request-path", "Content-Length"}, statusLine, values, body);
    EXPECT_EQ(statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(values["x-request-path"], "getsessionid1");
    // 5 characters for "path=" and 13 for "getsessionid1".
    EXPECT_EQ(values["Content-Length"], "18");
    EXPECT_EQ(body, "path=getsessionid1");
}

TEST_P(HttpExchange, PostBodyComesBack) {
    startEchoServer();
    // The body itself ends in an empty line, the same bytes that close the headers. It comes back
    // whole only if the headers are split off at the first empty line and nothing is trimmed from
    // the end.
    const std::string xml = "<?xml version=\"1.0\"?>\r\n<finish session=\"4711\"/>\r\n\r\n";
    std::string request, answer;
    ASSERT_EQ(analyzer.makeHTTP(
                  "POST finishSession HTTP/1.0",
                  {{"Content-length", std::to_string(xml.size())}, {"Content-type", "text/xml"}},
                  xml, request, 0),
              1);
    exchange(request, answer);
    std::string statusLine, body;
    Map values;
    takeApart(answer, {"X-Request-Path"}, statusLine, values, body);
    EXPECT_EQ(values["X-Request-Path"], "finishSession");
    EXPECT_EQ(body, xml);
}

TEST_P(HttpExchange, LargeAnswerArrivesInManyBlocks) {
    startEchoServer();
    const int size = 300000;
    std::string request, answer;
    ASSERT_EQ(analyzer.makeHTTP("GET download?size=" + std::to_string(size) + " HTTP/1.0", {}, "",
                                request, 0),
              1);
    exchange(request, answer);
    std::string body;
    ASSERT_EQ(analyzer.getBody(answer, body), 1);
    // An assertion, because substr() below throws when the body is shorter than size - 16.
    ASSERT_EQ(body.size(), static_cast<std::size_t>(size));
    EXPECT_EQ(body.substr(size - 16), "0123456789abcdef");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpExchange, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Plain") : std::string("Tls");
                         });

// The status page of openssl s_server is text/html without a length: complete with "</HTML>".
TEST_F(NetTest, HtmlAnswerEndsWithClosingTag) {
    // HttpExchange does this in its SetUp(); a plain NetTest case has to do it before its first
    // TLS connection.
    installClientFiles();
    nettest::SServer server({"-cert", cert("host.pem"), "-key", cert("host.key"), "-www"});
    THTTPAnalyzer analyzer;
    std::string firstLine, request;
    ASSERT_EQ(analyzer.makeFirstLine("GET", "", "", "/", "", "", "", firstLine), 1);
    ASSERT_EQ(analyzer.makeHTTP(firstLine, {}, "", request, 0), 1);

    TConnection conn;
    ASSERT_EQ(conn.connect("localhost", server.port(), 1, 1), 1) << lastErrorOf(conn).desc;
    ASSERT_EQ(conn.write(request, 5000), 1);
    TNetTools tools;
    std::string answer;
    int state = -1;
    ASSERT_EQ(tools.readUntilStateIs(4, &analyzer, &conn, answer, state, 1, 5000), 1)
        << lastErrorOf(tools).message;
    EXPECT_EQ(state, 5);

    Map values;
    std::vector<std::string> missing;
    ASSERT_EQ(analyzer.getHeader(answer, {"content-type"}, values, missing, 1), 1);
    EXPECT_EQ(values["CONTENT-TYPE"], "text/html");
    const std::size_t end = answer.find("</HTML>");
    ASSERT_NE(end, std::string::npos);
    // Nothing after the closing tag but line ends.
    EXPECT_EQ(answer.find_first_not_of("\r\n", end + 7), std::string::npos);
    // Without its closing tag the same answer is still incomplete.
    int shorter = -1;
    // end + 6 keeps "</HTML" and drops the ">". State 3 lies below the 4 that the reading loop
    // waits for, so the loop would go on reading.
    analyzer.analyze(answer.substr(0, end + 6), shorter);
    EXPECT_EQ(shorter, 3);
}
} // namespace
