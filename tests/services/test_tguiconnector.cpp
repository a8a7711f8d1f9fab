#include "tguiconnector.h"
#include "tguirequestdocument.h"
#include "tguirequestevent.h"

#include "guiserverprocess.h"
#include "heartbeat.h"
#include "hostilexml.h"
#include "netfixture.h"
#include "nettestsupport.h"
#include "requestcodes.h"
#include "waituntil.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using nettest::ChildProcess;

namespace {

using Receiver = RequestCodes;

TGUIConnector::Timings fast() {
    TGUIConnector::Timings t;
    t.readTimeoutMs = 300;
    t.answerWaitMs = 200;
    return t;
}

struct Connector : ::testing::Test {
    GuiServer server;
    Receiver receiver;
    std::unique_ptr<TGUIConnector> connector;

    void make(const std::string& parole = "SESSION_USER", TGUIConnector::Timings t = fast()) {
        connector =
            std::make_unique<TGUIConnector>(&receiver, "127.0.0.1", server.port(), 0, parole, t);
    }
    void TearDown() override {
        if (connector)
            connector->stop();
    }
    bool waitForCodes(std::size_t count) {
        return waitUntil([&] { return receiver.codes.size() >= count; });
    }
};

} // namespace

TEST_F(Connector, RegistersWithTheParoleAndAnswersARequest) {
    make();
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 1));
    EXPECT_EQ(latin1(server.eventsNamed("register")[0]["message"]),
              "POST register HTTP/1.0\r\nContent-length: 12\r\nContent-type: text/plain\r\n\r\n"
              "SESSION_USER");
    EXPECT_TRUE(
        waitUntil([&] { return connector->getState() == TGUIConnector::waitingForRequest; }));

    const std::string body = "<request><name>digitalsignature</name></request>";
    server.request(body);
    ASSERT_TRUE(waitForCodes(1));
    EXPECT_EQ(receiver.codes[0], TGUIRequestEvent::requestArrived);
    EXPECT_EQ(connector->getState(), TGUIConnector::requestReceived);
    std::string request, name;
    connector->getRequest(request);
    EXPECT_EQ(request, body);
    EXPECT_EQ(connector->getRequestName(name, request), 1);
    EXPECT_EQ(name, "digitalsignature");
    // Once the window has taken it, nothing of the request stays here.
    connector->releaseRequest();
    connector->getRequest(request);
    EXPECT_TRUE(request.empty());
    EXPECT_EQ(connector->getRequestDocument(), nullptr);

    // Longer than one wait step: the answer still goes out when it comes.
    QThread::msleep(500);
    const std::string answer = "<!DOCTYPE response><response><success>0</success><error>"
                               "<errorno>10</errorno><errormsg>Ung\xfcltiger Request - Methode "
                               "nicht verf\xfcgbar</errormsg></error></response>";
    connector->setResponse(answer);
    ASSERT_TRUE(server.waitForEvents("answer", 1));
    EXPECT_EQ(latin1(server.eventsNamed("answer")[0]["message"]),
              "HTTP/1.0 200 OK\r\nContent-length: " + std::to_string(answer.size()) +
                  "\r\nContent-type: text/plain\r\n\r\n" + answer);
    // Written, the answer is not kept: a signature's carries the signed document.
    EXPECT_FALSE(connector->holdsAnswer());
    EXPECT_TRUE(
        waitUntil([&] { return connector->getState() == TGUIConnector::waitingForRequest; }));
}

TEST_F(Connector, EmptyParoleRegistersWithLengthZero) {
    make("");
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 1));
    EXPECT_EQ(latin1(server.eventsNamed("register")[0]["message"]),
              "POST register HTTP/1.0\r\nContent-length: 0\r\nContent-type: text/plain\r\n\r\n");
}

TEST_F(Connector, TwoRequestsInOneReadAreBothAnsweredInOrder) {
    make();
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 1));
    const std::string first = "<r><name>one</name></r>";
    const std::string second = "<r><name>two</name></r>";
    auto framed = [](const std::string& body) {
        return "POST x HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    };
    const std::string both = framed(first) + framed(second);
    server.send({{"raw", QString::fromLatin1(both.data(), both.size())}, {"answers", 2}});
    for (const std::string& expected : {first, second}) {
        ASSERT_TRUE(
            waitUntil([&] { return connector->getState() == TGUIConnector::requestReceived; }));
        std::string request, name;
        connector->getRequest(request);
        EXPECT_EQ(request, expected);
        connector->getRequestName(name, request);
        connector->setResponse("answer " + name);
        ASSERT_TRUE(waitUntil([&] { return connector->getState() != TGUIConnector::answerReady; }));
    }
    ASSERT_TRUE(server.waitForEvents("answer", 2));
    const auto answers = server.eventsNamed("answer");
    EXPECT_EQ(latin1(answers[0]["body"]), "answer one");
    EXPECT_EQ(latin1(answers[1]["body"]), "answer two");
    EXPECT_EQ(receiver.codes, (std::vector<int>{3, 3}));
}

// Answers every request from a thread of its own as soon as the request event arrives, often
// before the connector has begun to wait for the answer.
class PromptAnswerer : public QObject {
public:
    TGUIConnector* connector = nullptr;
    bool event(QEvent* e) override {
        auto* request = dynamic_cast<TGUIRequestEvent*>(e);
        if (!request)
            return QObject::event(e);
        if (request->getCode() == TGUIRequestEvent::requestArrived) {
            std::string text;
            connector->getRequest(text);
            connector->setResponse("re: " + text);
        }
        return true;
    }
};

// With the real 30 s answer steps: an answer that was missed because it came before or around
// the start of the wait would hold its request back for a whole step. Which of the two comes
// first is the scheduler's choice; the answers must not depend on it.
TEST_F(Connector, PromptAnswersGoOutAtOnceAndInOrder) {
    QThread helper;
    PromptAnswerer answerer;
    answerer.moveToThread(&helper);
    helper.start();
    TGUIConnector::Timings t = fast();
    t.answerWaitMs = 30000;
    connector = std::make_unique<TGUIConnector>(&answerer, "127.0.0.1", server.port(), 0, "P", t);
    answerer.connector = connector.get();
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 1));
    constexpr int count = 20;
    for (int i = 0; i < count; ++i)
        server.request("<r>" + std::to_string(i) + "</r>");
    EXPECT_TRUE(server.waitForEvents("answer", count, 10000));
    const auto answers = server.eventsNamed("answer");
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(latin1(answers[i]["body"]), "re: <r>" + std::to_string(i) + "</r>");
    connector->stop();
    helper.quit();
    helper.wait();
}

TEST_F(Connector, ServerClosingEndsTheThreadWithCode4) {
    make();
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 1));
    server.send({{"close", true}});
    ASSERT_TRUE(waitForCodes(1));
    EXPECT_EQ(receiver.codes[0], TGUIRequestEvent::connectorEnded);
    EXPECT_TRUE(waitUntil([&] { return connector->isFinished(); }));
    EXPECT_EQ(connector->getState(), TGUIConnector::idle);
    std::string location, message, desc;
    int number = 0;
    connector->getLastError(location, number, message, desc);
    EXPECT_EQ(location, "tguiconnector:run");
    EXPECT_EQ(number, 1);
    EXPECT_EQ(message, "read response failed");
    EXPECT_EQ(desc, "read failed");
}

TEST_F(Connector, StartWhileRunningSendsNothingAndStartAfterTheEndRegistersAgain) {
    make();
    ASSERT_EQ(connector->start(), 1);
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 1));
    server.send({{"close", true}});
    ASSERT_TRUE(waitForCodes(1));
    ASSERT_TRUE(waitUntil([&] { return connector->isFinished(); }));
    EXPECT_EQ(server.eventsNamed("register").size(), 1u);

    connector->setParole("NEW_PAROLE");
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 2));
    EXPECT_EQ(latin1(server.eventsNamed("register")[1]["parole"]), "NEW_PAROLE");
}

// The same object started again after a stop: the stop's interrupt ended the first run only.
TEST_F(Connector, StartAfterAStopRegistersAgainAndAnswers) {
    make();
    for (std::size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        connector->setParole("RUN_" + std::to_string(run));
        ASSERT_EQ(connector->start(), 1);
        ASSERT_TRUE(server.waitForEvents("register", run));
        EXPECT_EQ(latin1(server.eventsNamed("register")[run - 1]["parole"]),
                  "RUN_" + std::to_string(run));
        server.request("<r><name>x</name></r>");
        ASSERT_TRUE(
            waitUntil([&] { return connector->getState() == TGUIConnector::requestReceived; }));
        connector->setResponse("answer " + std::to_string(run));
        ASSERT_TRUE(server.waitForEvents("answer", run));
        EXPECT_EQ(latin1(server.eventsNamed("answer")[run - 1]["body"]),
                  "answer " + std::to_string(run));

        server.send({{"await_close", true}});
        connector->stop();
        EXPECT_TRUE(connector->isFinished());
        EXPECT_EQ(connector->getState(), TGUIConnector::idle);
        ASSERT_TRUE(server.waitForEvents("closed", run));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.codes, (std::vector<int>{3, 3})) << "a stop is no error";
}

TEST_F(Connector, InactivityLimitEndsTheThreadWithoutAnEvent) {
    make();
    ASSERT_EQ(connector->start(), 1);
    connector->setActivity(1);
    ASSERT_TRUE(waitUntil([&] { return connector->isFinished(); }, 5000));
    EXPECT_EQ(connector->getState(), TGUIConnector::idle);
    QCoreApplication::processEvents();
    EXPECT_TRUE(receiver.codes.empty());
}

TEST_F(Connector, WithoutALimitTheConnectionOutlivesManyReadTimeOuts) {
    make();
    ASSERT_EQ(connector->start(), 1);
    connector->setActivity(0);
    QThread::msleep(1500); // five read time-outs
    EXPECT_TRUE(connector->isRunning());
    server.request("<r><name>late</name></r>");
    EXPECT_TRUE(waitForCodes(1));
}

TEST_F(Connector, StopReturnsPromptlyWhileReadingAndWhileWaitingForTheAnswer) {
    TGUIConnector::Timings slow; // the real waits: 240 s reads, 30 s answer steps
    for (bool requestPending : {false, true}) {
        make("P", slow);
        ASSERT_EQ(connector->start(), 1);
        ASSERT_TRUE(server.waitForEvents("register", requestPending ? 2 : 1));
        if (requestPending) {
            server.request("<r><name>x</name></r>");
            ASSERT_TRUE(
                waitUntil([&] { return connector->getState() == TGUIConnector::requestReceived; }));
        }
        QThread::msleep(100);
        QElapsedTimer timer;
        timer.start();
        connector->stop();
        EXPECT_LT(timer.elapsed(), 1000) << (requestPending ? "waiting for answer" : "reading");
        EXPECT_TRUE(connector->isFinished());
        EXPECT_EQ(connector->getState(), TGUIConnector::idle);
        QCoreApplication::processEvents();
        EXPECT_EQ(std::count(receiver.codes.begin(), receiver.codes.end(), 4), 0)
            << "a stop is no error";
        connector.reset();
        server.send({{"close", true}}); // the server moves on to the next connection
    }
}

// A gui server that stops reading leaves the connector's thread stuck in writing an answer; the
// window's calls (those of its event filter, and stop at a logoff) must not wait behind it.
TEST_F(Connector, AServerThatStopsReadingHoldsUpNeitherTheWindowsCallsNorStop) {
    TGUIConnector::Timings slow; // the real waits: a stalled write waits minutes
    make("P", slow);
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 1));
    server.send({{"request", "<r><name>x</name></r>"}, {"stop_reading", true}});
    ASSERT_TRUE(waitUntil([&] { return connector->getState() == TGUIConnector::requestReceived; }));
    // Far more than the socket buffers of both ends hold.
    connector->setResponse(std::string(48u << 20, 'a'));
    ASSERT_TRUE(waitUntil([&] { return connector->getState() == TGUIConnector::answerReady; }));
    QThread::msleep(300); // the write is under way and stalls

    // A stalled write holds for minutes; the bound leaves room for a loaded sanitizer run.
    constexpr qint64 bound = 5000;
    QElapsedTimer timer;
    timer.start();
    std::string request, name;
    connector->setActivity(100);
    connector->getRequest(request);
    connector->getRequestName(name, request);
    connector->setResponse("next");
    connector->setActivity(1);
    EXPECT_EQ(connector->getState(), TGUIConnector::answerReady);
    EXPECT_LT(timer.elapsed(), bound) << "the window's calls waited for the write";
    EXPECT_EQ(name, "x");

    timer.restart();
    connector->stop();
    EXPECT_LT(timer.elapsed(), bound) << "stop waited for the write";
    EXPECT_TRUE(connector->isFinished());
    QCoreApplication::processEvents();
    EXPECT_EQ(std::count(receiver.codes.begin(), receiver.codes.end(), 4), 0)
        << "a stop is no error";
}

// A gui server that is down costs the window nothing: the connect attempts run on the thread,
// which records the failure and ends without an event.
TEST(TGUIConnectorStart, AServerThatIsDownNeitherHoldsTheWindowNorStartsTheThread) {
    nettest::ClosedPort closed;
    Receiver receiver;
    TGUIConnector connector(&receiver, "127.0.0.1", closed.port(), 0, "P", fast());
    Heartbeat heartbeat;
    heartbeat.start();
    EXPECT_EQ(connector.start(), 1);
    EXPECT_EQ(connector.getState(), TGUIConnector::idle);
    EXPECT_EQ(connector.isValid(), 0);
    EXPECT_EQ(connector.start(), 1) << "a second start while the first connects";
    ASSERT_TRUE(waitUntil([&] { return connector.isFinished(); }, 10000));
    heartbeat.stop();
    EXPECT_LT(heartbeat.largestGapMs(), 1000);
    EXPECT_EQ(connector.getState(), TGUIConnector::idle);
    std::string location, message, desc;
    int number = 0;
    connector.getLastError(location, number, message, desc);
    EXPECT_EQ(location, "tguiconnector:start(params)");
    EXPECT_EQ(number, 1);
    EXPECT_EQ(message, "can not connect to gui-server");
    QCoreApplication::processEvents();
    EXPECT_TRUE(receiver.codes.empty());
}

// Hostile documents reach the window already parsed, and read as no XML; the window's thread
// only handles the event while the connector's thread took the parser's time.
TEST_F(Connector, HostileRequestsAreParsedOnTheThreadAndReadAsNoXml) {
    make();
    ASSERT_EQ(connector->start(), 1);
    ASSERT_TRUE(server.waitForEvents("register", 1));
    Heartbeat heartbeat;
    heartbeat.start();
    std::size_t answered = 0;
    for (const hostilexml::Document& row : hostilexml::documents()) {
        SCOPED_TRACE(row.name);
        const std::size_t arrived = receiver.codes.size();
        server.request(row.text);
        ASSERT_TRUE(waitForCodes(arrived + 1));
        const std::shared_ptr<const TGUIRequestDocument> document = connector->getRequestDocument();
        ASSERT_TRUE(document);
        std::string name, detail;
        const TGUIRequestDocument::Result result = document->methodName(name, detail);
        if (row.hostile) {
            EXPECT_EQ(result, TGUIRequestDocument::notXml);
            EXPECT_EQ(connector->getRequestName(name, *document), 0);
        } else {
            EXPECT_EQ(result, TGUIRequestDocument::ok);
            EXPECT_EQ(name, "digitalsignature");
        }
        connector->setResponse("answer");
        ASSERT_TRUE(server.waitForEvents("answer", ++answered));
    }
    heartbeat.stop();
    EXPECT_LT(heartbeat.largestGapMs(), 1000);
}

TEST(TGUIConnectorRequestName, Table) {
    struct Row {
        const char* name;
        std::string request;
        int result;
        std::string method;
        int errorNo;
    };
    const Row rows[] = {
        {"signature", "<request><name>digitalsignature</name><params/></request>", 1,
         "digitalsignature", 0},
        {"any root name", "<x><name>authentication</name></x>", 1, "authentication", 0},
        {"first name wins", "<x><name>a</name><name>b</name></x>", 1, "a", 0},
        {"latin-1 text", "<x><name>m\xe4h</name></x>", 1, "m\xe4h", 0},
        {"not xml", "digitalsignature", 0, "unchanged", 1},
        {"no name", "<x><method>a</method></x>", 0, "unchanged", 2},
        {"name deeper down", "<x><y><name>a</name></y></x>", 0, "unchanged", 2},
    };
    for (const Row& row : rows) {
        TGUIConnector connector(nullptr, "127.0.0.1", 1, 0, "");
        std::string method = "unchanged";
        EXPECT_EQ(connector.getRequestName(method, row.request), row.result) << row.name;
        EXPECT_EQ(method, row.method) << row.name;
        std::string location, message, desc;
        int number = 0;
        connector.getLastError(location, number, message, desc);
        EXPECT_EQ(number, row.errorNo) << row.name;
        if (row.errorNo == 1) {
            EXPECT_EQ(message, "can not parse xml document");
            EXPECT_EQ(desc.rfind("error ", 0), 0u) << desc;
            EXPECT_NE(desc.find(" in line "), std::string::npos) << desc;
        }
    }
}

class TGUIConnectorTLS : public NetTest {};

TEST_F(TGUIConnectorTLS, RegistersAndAnswersOverVerifiedTLS) {
    installClientFiles();
    GuiServer server({"--cert", cert("host.pem"), "--key", cert("host.key")});
    Receiver receiver;
    TGUIConnector connector(&receiver, "localhost", server.port(), 1, "S_U", fast());
    ASSERT_EQ(connector.start(), 1) << [&] {
        std::string dump;
        connector.getErrorDump(dump, 0, " | ");
        return dump;
    }();
    ASSERT_TRUE(server.waitForEvents("register", 1));
    EXPECT_EQ(latin1(server.eventsNamed("register")[0]["parole"]), "S_U");
    server.request("<r><name>authentication</name></r>");
    ASSERT_TRUE(waitUntil([&] { return !receiver.codes.empty(); }));
    connector.setResponse("ok");
    ASSERT_TRUE(server.waitForEvents("answer", 1));
    EXPECT_EQ(latin1(server.eventsNamed("answer")[0]["body"]), "ok");
    connector.stop();
}
