// The connector's reading of a large request leaves no copy of it in memory, in use or freed,
// once the request is let go: read where the checker's allocator keeps freed memory as it was
// left (the sanitizer build; see memoryscan.h). The gui server (tools/testservers/guiserver.py)
// makes the request, so that the test's process holds none of it, and sends it in one write:
// the connector's first read holds its head and the start of its document.
//
// The request is a signature request over 1 MiB of bytes 0x01, whose Base64 text is in lines of
// 76 characters ended by CR LF, with an internal DTD subset before it, which the document guard
// refuses: the XML parser never sees it, so that every copy of the request's lines here is one
// that the connector made, and none is Qt's (the window's rows read a request that is parsed).
#include "tguiconnector.h"
#include "tguirequestdocument.h"
#include "tguirequestevent.h"

#include "guiserverprocess.h"
#include "memoryscan.h"
#include "requestcodes.h"
#include "waituntil.h"

#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Receiver = RequestCodes;

constexpr int documentBytes = 1024 * 1024;
constexpr std::size_t width = 76;
// Lines of the whole width in one copy of the request's Base64 text.
constexpr std::size_t linesPerCopy = std::size_t(documentBytes + 2) / 3 * 4 / width;

// The request's Base64 lines as sent, in the memory of the process.
std::size_t requestLines() {
    return memoryscan::linesInMemory("AQEB", width, width, "\r\n");
}

struct ConnectorMemory : ::testing::Test {
    GuiServer server;
    Receiver receiver;
    std::unique_ptr<TGUIConnector> connector;

    void TearDown() override {
        if (connector)
            connector->stop();
    }

    // The request arrives and the connector holds it once; once let go, as the window lets it go
    // when it has taken it, and answered, no line of it is left, nor after the connector's end.
    void leavesNoCopy(QJsonObject request) {
        TGUIConnector::Timings timings;
        timings.readTimeoutMs = 300;
        timings.answerWaitMs = 200;
        connector = std::make_unique<TGUIConnector>(&receiver, "127.0.0.1", server.port(), 0,
                                                    "SESSION_USER", timings);
        ASSERT_EQ(connector->start(), 1);
        ASSERT_TRUE(server.waitForEvents("register", 1));
        ASSERT_EQ(requestLines(), 0u) << "lines before the request";

        request["size"] = documentBytes;
        request["byte"] = 1;
        request["width"] = int(width);
        request["line_end"] = "\r\n";
        request["before"] = "<!DOCTYPE request [<!ENTITY e 'x'>]>";
        server.send({{"sign", request}});
        ASSERT_TRUE(waitUntil([&] { return receiver.codes.size() >= 1; }, 30000));
        EXPECT_EQ(receiver.codes[0], TGUIRequestEvent::requestArrived);
        std::string name, detail;
        ASSERT_NE(connector->getRequestDocument(), nullptr);
        EXPECT_EQ(connector->getRequestDocument()->methodName(name, detail),
                  TGUIRequestDocument::notXml)
            << "the parser saw the request";
        EXPECT_EQ(requestLines(), linesPerCopy) << "the connector holds the request once";

        connector->releaseRequest();
        EXPECT_EQ(requestLines(), 0u) << "once the request is let go";

        connector->setResponse("<response/>");
        ASSERT_TRUE(server.waitForEvents("answer", 1));
        EXPECT_TRUE(
            waitUntil([&] { return connector->getState() == TGUIConnector::waitingForRequest; }));
        EXPECT_EQ(requestLines(), 0u) << "once the request is answered";

        connector->stop();
        connector.reset();
        EXPECT_EQ(requestLines(), 0u) << "once the connector has ended";
    }
};

} // namespace

// Its head announces the length: the read buffer gets room for all of it once the head is read.
TEST_F(ConnectorMemory, ARequestOfAnnouncedLengthLeavesNoCopyOnceLetGo) {
    leavesNoCopy({});
}

// Without a length (text/html, ended by "</html>"), the read buffer grows as it reads.
TEST_F(ConnectorMemory, ARequestWithoutALengthLeavesNoCopyOnceLetGo) {
    leavesNoCopy({{"no_length", true}, {"after", "</html>"}});
}
