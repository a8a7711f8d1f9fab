// The logoff thread: the request it makes of each address, and its GETs to real servers on
// loopback (the web application's logging peer and openssl s_server).
#include "tlogoffthread.h"

#include "netfixture.h"
#include "thttpanalyzer.h"
#include "tnettools.h"
#include "waituntil.h"
#include "webapppeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

struct RequestRow {
    const char* name;
    const char* url;
    int result;
    std::string host;
    int port;
    int mode;
    std::string message;
};
void PrintTo(const RequestRow& row, std::ostream* out) {
    *out << row.name;
}

class LogoffRequest : public testing::TestWithParam<RequestRow> {};

TEST_P(LogoffRequest, IsBuiltFromTheAddress) {
    const RequestRow& row = GetParam();
    THTTPAnalyzer analyzer;
    TLogoffThread::Request request;
    ASSERT_EQ(TLogoffThread::makeRequest(analyzer, QString::fromLatin1(row.url), request),
              row.result);
    if (!row.result)
        return;
    EXPECT_EQ(request.host, row.host);
    EXPECT_EQ(request.port, row.port);
    EXPECT_EQ(request.mode, row.mode);
    EXPECT_EQ(request.message, row.message);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogoffRequest,
    testing::Values(RequestRow{"HttpsWithoutPort", "https://portal.example/logoff", 1,
                               "portal.example", 443, 1, "GET /logoff HTTP/1.0\r\n\r\n"},
                    RequestRow{"SchemeInCapitals", "HTTPS://portal.example/a", 1, "portal.example",
                               443, 1, "GET /a HTTP/1.0\r\n\r\n"},
                    RequestRow{"HttpsWithPort", "https://portal.example:8443/a?sid=1#end", 1,
                               "portal.example", 8443, 1, "GET /a?sid=1#end HTTP/1.0\r\n\r\n"},
                    RequestRow{"HttpWithoutPort", "http://app.example/bye?x=2", 1, "app.example",
                               80, 0, "GET /bye?x=2 HTTP/1.0\r\n\r\n"},
                    RequestRow{"OtherSchemeGoesPlain", "ftp://app.example:21/x", 1, "app.example",
                               21, 0, "GET /x HTTP/1.0\r\n\r\n"},
                    RequestRow{"BlankInAddress", "http://app example/x", 0, "", 0, 0, ""},
                    RequestRow{"NoPath", "http://app.example", 0, "", 0, 0, ""},
                    RequestRow{"Relative", "/logoff", 0, "", 0, 0, ""},
                    RequestRow{"PortOutOfRange", "http://app.example:70000/x", 0, "", 0, 0, ""}),
    [](const testing::TestParamInfo<RequestRow>& info) { return std::string(info.param.name); });

TLogoffThread::Timings fast() {
    TLogoffThread::Timings t;
    t.secondMs = 20;
    return t;
}

class LogoffThreadTest : public NetTest {
protected:
    LogoffThreadTest() {
        installClientFiles();
        thread.start();
    }
    TLogoffThread thread{nullptr, fast()};
};

// A logoff that does not reach its application leaves a trace line with the address's scheme,
// host and port and the reason; nothing of the path or query, which may carry the session.
class LogoffTrace : public NetTest {
protected:
    LogoffTrace() { installClientFiles(); }
};

TEST_F(LogoffTrace, NamesTheAddressAndTheReasonOfAFailure) {
    auto server = [&](const std::string& stem) {
        return std::make_unique<nettest::SServer>(std::vector<std::string>{
            "-cert", cert(stem + ".pem"), "-key", cert(stem + ".key"), "-www"});
    };
    const auto trusted = server("host");
    const auto unknown = server("unknown");
    const std::string secret = "sid=S3SS10N";
    struct Row {
        const char* name;
        std::string url;
        int result;
        std::string traced; // after "tlogoffthread(<line>): "
    };
    const std::string served = "localhost:" + std::to_string(trusted->port());
    const std::string refused = "localhost:" + std::to_string(unknown->port());
    const std::vector<Row> rows = {
        {"served", "https://" + served + "/logoff?" + secret, 1, ""},
        {"server of an unknown CA", "https://" + refused + "/logoff?" + secret, 0,
         "logoff to https://" + refused +
             " failed: SSL_connect failed: unable to get local issuer certificate\n"},
        {"address that cannot be sent", "https://user:" + secret + "@local host/logoff?" + secret,
         0, "logoff to https://local host failed: invalid location\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        THTTPAnalyzer analyzer;
        TNetTools reader;
        TConnection conn;
        testing::internal::CaptureStdout();
        const int result = TLogoffThread::sendLogoff(analyzer, reader, conn,
                                                     QString::fromStdString(row.url), fast());
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, row.result);
        const std::size_t at = output.find("): ");
        EXPECT_EQ(at == std::string::npos ? output : output.substr(at + 3), row.traced) << output;
        EXPECT_EQ(output.find("S3SS10N"), std::string::npos) << output;
    }
}

TEST_F(LogoffThreadTest, SendsEachAddressOnceInListOrder) {
    const std::string log = workDir.path() + "/requests.jsonl";
    WebApp app(certs, log);
    const QString port = QString::number(app.port());
    // Kept enabled, the sent state stays visible from cycle to cycle.
    thread.setEnabled(1);
    thread.setLogoffList({"https://localhost:" + port + "/app1/logoff?sid=7",
                          "http://bad host:" + port + "/never",
                          "http://127.0.0.1:" + port + "/app2/logoff"});
    ASSERT_TRUE(waitUntil([&] { return thread.getLastLogoffState() == 1; }, 20000));

    const auto requests = logged(log);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"].toString(), "/app1/logoff?sid=7");
    EXPECT_TRUE(requests[0]["tls"].toBool());
    EXPECT_EQ(requests[1]["path"].toString(), "/app2/logoff");
    EXPECT_FALSE(requests[1]["tls"].toBool());
    for (const QJsonObject& r : requests) {
        EXPECT_EQ(r["method"].toString(), "GET");
        EXPECT_TRUE(r["headers"].toObject().isEmpty()) << "no Host header, no other header";
        EXPECT_EQ(r["body"].toString(), "");
    }

    // Some cycles later nothing has been sent again; a new list is sent once.
    thread.setLogoffList({"http://127.0.0.1:" + port + "/app3/logoff"});
    EXPECT_EQ(thread.getLastLogoffState(), -1);
    ASSERT_TRUE(waitUntil([&] { return thread.getLastLogoffState() == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return logged(log).size() == 3u; }));
    EXPECT_EQ(logged(log)[2]["path"].toString(), "/app3/logoff");
}

// The status page of s_server is text/html without a length: the thread reads up to its
// closing tag and goes on with the next address on a connection of its own.
TEST_F(LogoffThreadTest, ReadsTheHtmlAnswersOfSServer) {
    nettest::SServer server(
        {"-cert", cert("host.pem"), "-key", cert("host.key"), "-www", "-naccept", "2"});
    const QString address = "https://localhost:" + QString::number(server.port()) + "/logoff";
    thread.setEnabled(1);
    thread.setLogoffList({address, address});
    // s_server ends by itself once it has served both connections.
    EXPECT_EQ(server.process().waitForExit(20000), 0) << server.process().output();
    ASSERT_TRUE(waitUntil([&] { return thread.getLastLogoffState() == 1; }, 20000));
}

TEST_F(LogoffThreadTest, AnEmptyListSendsNothingButCountsAsSent) {
    thread.setEnabled(1);
    EXPECT_EQ(thread.getLastLogoffState(), -1);
    thread.setLogoffList({});
    EXPECT_TRUE(waitUntil([&] { return thread.getLastLogoffState() == 1; }));
}

// A peer that never answers holds the send in its read; stop cuts it short and the thread ends.
TEST_F(LogoffThreadTest, StopEndsASendThatWaitsForAnAnswer) {
    TLogoffThread::Timings slow = fast();
    slow.readTimeoutMs = 600000;
    slow.secondMs = 600000;
    auto waiting = std::make_unique<TLogoffThread>(nullptr, slow);
    nettest::Listener silent;
    waiting->setLogoffList({"http://127.0.0.1:" + QString::number(silent.port()) + "/x"});
    waiting->start();
    const int accepted = silent.accept(10000);
    ASSERT_GE(accepted, 0);
    waiting->stop();
    EXPECT_TRUE(waiting->wait(QDeadlineTimer(20000)));
    EXPECT_EQ(waiting->isRunning(), 0);
    ::close(accepted);
}

// Deleting the thread in the middle of a send returns within a second whatever the peers do; the
// window deletes it on its own thread when the client ends. Each list would hold the thread for
// tens of seconds: three attempts a second apart at each refusing address, and connect attempts
// of 5 s each that the peer never answers.
TEST_F(LogoffThreadTest, DeletingReturnsWithinASecondWhateverThePeersDo) {
    nettest::ClosedPort closed;
    nettest::Listener full(0);
    const int filler = nettest::connectToLoopback(full.port());
    ASSERT_GE(filler, 0);
    const auto addresses = [](int port) {
        QStringList list;
        for (int i = 0; i < 20; ++i)
            list.append("http://127.0.0.1:" + QString::number(port) + "/logoff" +
                        QString::number(i));
        return list;
    };
    struct Row {
        const char* name;
        QStringList list;
    };
    const Row rows[] = {
        {"twenty addresses whose port refuses", addresses(closed.port())},
        {"a peer whose full backlog drops every connect", addresses(full.port())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto sending = std::make_unique<TLogoffThread>(nullptr, fast());
        sending->setLogoffList(row.list);
        sending->start();
        // The list is taken at the first cycle, within milliseconds; the send then lasts far
        // longer than this.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(sending->isRunning(), 1);
        const auto start = std::chrono::steady_clock::now();
        sending.reset();
        EXPECT_LT(msSince(start), 1000);
    }
    ::close(filler);
}

} // namespace
