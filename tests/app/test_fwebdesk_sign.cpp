// The window's logged-in mode and signing flows against tools/testservers/guiserver.py, with
// the simulated M4.3 card behind the private pcscd. The window runs without translations, so
// its answers carry the German texts as Latin-1 bytes. One window per process (see
// test_fwebdesk.cpp), so CTest runs each case as a program run of its own.
#include "finfo.h"
#include "fpinrequest.h"
#include "fsignit.h"
#include "guiserverprocess.h"
#include "heartbeat.h"
#include "hostilexml.h"
#include "memoryscan.h"
#include "nettestsupport.h"
#include "portaltestsupport.h"
#include "recordingnotifier.h"
#include "recordingwebdesk.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

// g++ tells of the address checker by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_CHECKED 1
#endif
#endif

#if defined(ADDRESS_CHECKED)
// The checker's allocator says how much memory is in use; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

#if defined(ADDRESS_CHECKED)
// The address checker makes the page's work on each character slow.
constexpr qsizetype documentMiB = 1;

// The memory in use, counted by the checker's allocator: it keeps freed memory in its quarantine,
// where the process's resident memory would still count it.
double allocatedMiB() {
    return static_cast<double>(__sanitizer_get_current_allocated_bytes()) / (1024.0 * 1024.0);
}
#else
constexpr qsizetype documentMiB = 3;

double allocatedMiB() {
    const struct mallinfo2 counts = mallinfo2();
    return static_cast<double>(counts.uordblks + counts.hblkhd) / (1024.0 * 1024.0);
}
#endif

// The width of the request's Base64 lines, and of the answer's (48 bytes each).
constexpr std::size_t requestWidth = 76;
constexpr std::size_t answerWidth = 64;

class SigningWebDesk : public RecordingWebDesk {
public:
    using FWebDesk::card;
    using FWebDesk::cardDevice;
    using FWebDesk::holdsSignatureData;
};

QDomDocument userDocument(const QString& userId, const QString& certSerial) {
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("userData"));
    document.appendChild(root);
    auto leaf = [&](QDomElement parent, const char* name, const QString& text) {
        QDomElement element = document.createElement(QString::fromLatin1(name));
        element.appendChild(document.createTextNode(text));
        parent.appendChild(element);
        return element;
    };
    leaf(leaf(root, "subject", QString()), "id", userId);
    leaf(leaf(root, "certificate", QString()), "serialnumber", certSerial);
    return document;
}

QDomDocument sessionDocument(const QString& id, const QString& timestamp) {
    QDomDocument document;
    document.setContent(QStringLiteral("<sessiondata><id/><key/><timestamp/></sessiondata>"));
    const QDomElement root = document.documentElement();
    root.firstChildElement(QStringLiteral("id")).appendChild(document.createTextNode(id));
    root.firstChildElement(QStringLiteral("timestamp"))
        .appendChild(document.createTextNode(timestamp));
    return document;
}

// A digitalsignature request over bytes, its Base64 text in lines of `width` characters.
std::string signatureRequest(const QByteArray& bytes, int width) {
    const QByteArray base64 = bytes.toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < base64.size(); at += width)
        lines += (at ? "\n" : "") + base64.mid(at, width);
    return "<request><name>digitalsignature</name><params><document>" + lines.toStdString() +
           "</document></params></request>";
}

QString elementText(const std::string& answer, std::initializer_list<const char*> path) {
    QDomDocument document;
    if (!document.setContent(QString::fromLatin1(answer.data(), qsizetype(answer.size()))))
        return QStringLiteral("<not xml>");
    QDomElement element = document.documentElement();
    for (const char* name : path)
        element = element.firstChildElement(QString::fromLatin1(name));
    return element.text();
}

std::string errorAnswer(int number, const std::string& message) {
    return "<!DOCTYPE response><response><success>0</success><error><errorno>" +
           std::to_string(number) + "</errorno><errormsg>" + message +
           "</errormsg></error></response>";
}

// The public-key files of the portal's card arguments, as the gui server takes them.
std::vector<std::string> guiServerKeyArgs(const std::vector<std::string>& portalArgs) {
    std::vector<std::string> args;
    for (std::size_t i = 1; i < portalArgs.size(); i += 2)
        args.insert(args.end(), {"--card-key", portalArgs[i].substr(portalArgs[i].find('=') + 1)});
    return args;
}

class SignFlows : public CardPortalTest {
protected:
    void SetUp() override {
        CardPortalTest::SetUp();
        server = std::make_unique<GuiServer>(guiServerKeyArgs(cardKeyArgs(kM4_3, workDir.path())));
        folder.writeConfig(configTemplate);
        window = std::make_unique<SigningWebDesk>();
        // No reader for the start step, so the reader watch stays off and nothing but the
        // test moves the state machine.
        window->fakeReaders = std::vector<std::string>{};
        ASSERT_TRUE(window->waitForEvent(WebDeskEvent::stepFailed));
        ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::error; }));
        notifier.shown.clear();
    }
    void TearDown() override {
        if (!window)
            return;
        window->closeCard();
        TDeviceManager::closeDevice(&window->cardDevice);
        window.reset();
    }

    // Logged on as session S-4711, user 0815, with the gui server of this test unless another
    // port is given.
    void logIn(const QString& certSerial, int guiPort = 0) {
        window->setUserData(userDocument(QStringLiteral("0815"), certSerial));
        window->setSessionData(
            sessionDocument(QStringLiteral("S-4711"), QStringLiteral("20261212154500")));
        window->setGuiServer(QStringLiteral("127.0.0.1"), guiPort ? guiPort : server->port(), 0);
        window->setState(WebDeskState::loggedOn);
        window->activateLoggedInMode(WebDeskLoggedIn::afterLogon);
    }
    // What a trusted page asking for the gui server does: the connector registers.
    void askForGuiService(std::size_t registrations) {
        QCoreApplication::postEvent(window.get(),
                                    new TPXUserEvent(WebDeskEvent::startGuiConnector, QString()));
        ASSERT_TRUE(server->waitForEvents("register", registrations));
    }
    // The M4.3 card in reader 0, opened as the window's card.
    void insertCard() {
        ASSERT_TRUE(insert(kM4_3));
        ASSERT_EQ(devices.openDevice(&window->cardDevice, reader0), 1);
        int identified = 0;
        QString error;
        ASSERT_EQ(window->openCard(&identified, error), 1) << error.toStdString();
    }
    // The answer to one request, once the window has sent it.
    std::string answerTo(const std::string& request) {
        const std::size_t before = server->eventsNamed("answer").size();
        server->request(request);
        if (!server->waitForEvents("answer", before + 1))
            return "<no answer>";
        return latin1(server->eventsNamed("answer")[before]["body"]);
    }
    FSignIt* signPage() { return window->findChild<FSignIt*>(QStringLiteral("fSignIt")); }
    // Enters the PIN on the signing page once it is shown, and signs.
    void signWith(const QString& pin) {
        ASSERT_TRUE(waitUntil([&] { return window->currentPage() == signPage(); }));
        signPage()->le_pin->setText(pin);
        signPage()->PBSign->click();
    }

    // A request of some mebibytes of one control byte, each of which the page shows as a mark
    // many times its size, is shown in full and then ended by `end`. The gui server makes the
    // request, so that the test's process holds no copy of it, and sends its Base64 text in lines
    // of 76 characters ended by CR LF: the XML parser gives the text on with LF alone, and the
    // answer's lines are 64 characters long, so that each kind of copy is told from the others;
    // each ending has a byte of its own, so that what an earlier one left is no finding here (a
    // run is measured in any phase: no byte's four Base64 characters, or two hex digits, are to
    // be those of another in another order, as 0x04's "BAQE" are 0x01's "AQEB").
    // Once the page shows it, the window's flow holds the document and the connector nothing of
    // the request; afterwards the view is empty, neither the flow nor the connector holds
    // anything of it, and no copy is in memory, not even in freed memory: of the document's
    // bytes, of their hex digits that the card's hash was made of, of the request's lines as the
    // parser gave them on, of the answer's lines, nor of the request's lines as sent but the one
    // that Qt's XML reader makes of the whole request and frees unwiped (see README). The memory
    // it took is given back.
    void endingLeavesNothing(const char* name, char byte, const std::function<void()>& end) {
        SCOPED_TRACE(name);
        const double before = allocatedMiB();
        const qsizetype size = documentMiB * 1024 * 1024;
        server->send({{"sign", QJsonObject{{"size", size},
                                           {"byte", int(byte)},
                                           {"width", int(requestWidth)},
                                           {"line_end", "\r\n"}}}});
        ASSERT_TRUE(waitUntil(
            [&] { return window->currentPage() == signPage() && signPage()->PBSign->isEnabled(); },
            30000));
        ASSERT_GT(signPage()->TESign->document()->characterCount(), 8 * size);
        EXPECT_TRUE(window->holdsSignatureData());
        std::string taken;
        window->guiConnector->getRequest(taken);
        EXPECT_TRUE(taken.empty()) << "the connector keeps the request";
        EXPECT_EQ(window->guiConnector->getRequestDocument(), nullptr)
            << "the connector keeps the parsed request";
        const double shown = allocatedMiB();
        end();
        EXPECT_TRUE(signPage()->TESign->document()->isEmpty());
        EXPECT_TRUE(signPage()->TESign->toPlainText().isEmpty());
        EXPECT_FALSE(window->holdsSignatureData());
        if (window->guiConnector) {
            EXPECT_FALSE(window->guiConnector->holdsAnswer());
        }
        const std::size_t run = 64 * 1024;
        const std::string bytes(1, byte);
        const std::string digits = QByteArray(bytes.data(), 1).toHex().toUpper().toStdString();
        // Three bytes make four Base64 characters.
        const std::string unit = QByteArray(3, byte).toBase64().toStdString();
        EXPECT_FALSE(memoryscan::memoryHolds(bytes, run)) << "the document's bytes";
        EXPECT_FALSE(memoryscan::memoryHolds(digits, run)) << "the document's bytes as hex digits";
        EXPECT_EQ(memoryscan::linesInMemory(unit, requestWidth, requestWidth, "\n"), 0u)
            << "the request's Base64 lines as the XML parser gave them on";
        // Also each line that the encoder made in a block of its own.
        EXPECT_EQ(memoryscan::linesInMemory(unit, answerWidth - 8, answerWidth, ""), 0u)
            << "the answer's Base64 lines";
        const std::size_t linesPerCopy = std::size_t((size + 2) / 3 * 4) / requestWidth;
        EXPECT_LE(memoryscan::linesInMemory(unit, requestWidth, requestWidth, "\r\n"), linesPerCopy)
            << "the request's Base64 lines as sent, beside the XML reader's copy";
        const double after = allocatedMiB();
        // Generous: the memory of the first request's one-time work stays.
        EXPECT_LT(after - before, (shown - before) / 3)
            << "before " << before << " MiB, shown " << shown << " MiB, after " << after << " MiB";
    }
    // The signing page's own time-out: its countdown ticks past the end.
    void letThePageTimeOut() {
        for (int tick = 0; tick < 1000 && window->getState() == WebDeskState::signingPage; ++tick)
            signPage()->controlProgress();
    }

    std::unique_ptr<GuiServer> server;
    RecordingNotifier notifier;
    InTemporaryFolder folder;
    std::unique_ptr<SigningWebDesk> window;
    // Outlives the window's device, which the test opens for it.
    TDeviceManager devices;
};

TEST_F(SignFlows, ServesTheGuiServersRequestsInTurn) {
    insertCard();
    logIn(QStringLiteral("12<&>34"));
    askForGuiService(1);
    EXPECT_EQ(latin1(server->eventsNamed("register")[0]["message"]),
              "POST register HTTP/1.0\r\nContent-length: 11\r\nContent-type: text/plain\r\n\r\n"
              "S-4711_0815");

    // An unknown method: error 10 at once, its text in Latin-1, the state untouched.
    EXPECT_EQ(answerTo("<request><name>status</name></request>"),
              errorAnswer(10, "Ung\xfcltiger Request - Methode nicht verf\xfcgbar"));
    EXPECT_EQ(window->getState(), WebDeskState::loggedOn);

    // A document over several Base64 lines, with bytes that XML and Latin-1 text must carry and
    // bytes that the signing page shows as marks or line breaks: the card signs them as sent.
    const QByteArray pattern("<&>\x00\xff\xe4 abc\r\r\n\xad\xa0\x85\x7f", 17);
    QByteArray document;
    for (int i = 0; i < 150; ++i)
        document += pattern[i % pattern.size()];
    const std::string request = signatureRequest(document, 40);
    server->request(request);
    signWith(QString::fromStdString(kPin));
    ASSERT_TRUE(server->waitForEvents("answer", 2));
    const QJsonObject signed_ = server->eventsNamed("answer")[1];
    EXPECT_TRUE(signed_["verified"].toBool());
    EXPECT_TRUE(signed_["document_matches"].toBool());
    const std::string body = latin1(signed_["body"]);
    EXPECT_EQ(elementText(body, {"success"}), QStringLiteral("1")) << body;
    EXPECT_EQ(elementText(body, {"data", "certserialno"}), QStringLiteral("12<&>34"));
    // 150 bytes: three lines of 48 bytes (64 characters) and one of 6, each ended by "\n".
    const QStringList lines = elementText(body, {"data", "document"}).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i].size(), 64) << i;
    EXPECT_EQ(lines[3], QString::fromLatin1(document.right(6).toBase64()));
    EXPECT_TRUE(lines[4].isEmpty());
    ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::loggedOn; }));
    EXPECT_TRUE(notifier.messages().isEmpty());

    // A wrong PIN: error 261 to the server, no box, back in the logged-in state.
    server->request(request);
    signWith(QStringLiteral("9999"));
    ASSERT_TRUE(server->waitForEvents("answer", 3));
    EXPECT_EQ(latin1(server->eventsNamed("answer")[2]["body"]),
              errorAnswer(261, "Signatur fehlgeschlagen"));
    ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::loggedOn; }));
    EXPECT_TRUE(notifier.messages().isEmpty());

    // A request without data: a box for the user and error 11 for the server.
    EXPECT_EQ(answerTo("<request><name>digitalsignature</name><params><document/></params>"
                       "</request>"),
              errorAnswer(11, "Ung\xfcltige Signaturanfrage"));
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, QStringLiteral("Fehler"));
    EXPECT_EQ(notifier.shown[0].text,
              QStringLiteral("Ungültige Signaturanfrage: \nFehlerhafte Daten übergeben.\nDer "
                             "Vorgang wird abgebrochen."));
    ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::loggedOn; }));

    // Without a certificate serial number the card is not asked: error 263.
    window->setUserData(userDocument(QStringLiteral("0815"), QString()));
    server->request(request);
    signWith(QStringLiteral("9999"));
    ASSERT_TRUE(server->waitForEvents("answer", 5));
    EXPECT_EQ(latin1(server->eventsNamed("answer")[4]["body"]),
              errorAnswer(263, "kein Zertifikat vorhanden"));
    ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::loggedOn; }));
    // The wrong PIN of the 263 request never reached the card: the right one still signs.
    window->setUserData(userDocument(QStringLiteral("0815"), QStringLiteral("77")));
    server->request(request);
    signWith(QString::fromStdString(kPin));
    ASSERT_TRUE(server->waitForEvents("answer", 6));
    EXPECT_TRUE(server->eventsNamed("answer")[5]["verified"].toBool());
}

// A document of a mebibyte on one line (a line the view once laid out in a minute and a half):
// from the request to the page showing all of it the window keeps answering, and the card signs
// every byte. The test of the pages takes documents up to the request bound.
TEST_F(SignFlows, ALongDocumentShowsWithoutHoldingTheWindow) {
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle()->isExposed(); }));
    insertCard();
    logIn(QStringLiteral("77"));
    askForGuiService(1);
    QByteArray document(1024 * 1024, 'A');
    for (qsizetype at = 0; at < document.size(); at += 4099)
        document[at] = char('B' + at % 25);
    const std::string request = signatureRequest(document, 76);
    // The shown window does its own first work (painting, the web screen's start page) before
    // the request, so that the heartbeat below measures the request's road alone.
    ASSERT_TRUE(waitUntil(
        [] {
            Heartbeat calm;
            calm.start();
            QTest::qWait(300);
            calm.stop();
            return calm.largestGapMs() < 100;
        },
        15000));
    server->request(request);

    // The window reads the request once the test lets its event loop run.
    Heartbeat heartbeat;
    heartbeat.start();
    const bool shown = waitUntil(
        [&] { return window->currentPage() == signPage() && signPage()->PBSign->isEnabled(); },
        30000);
    // Painted, then scrolled to the end: the view lays out only the lines it shows.
    QTest::qWait(200);
    signPage()->TESign->verticalScrollBar()->setValue(
        signPage()->TESign->verticalScrollBar()->maximum());
    QTest::qWait(200);
    heartbeat.stop();
    ASSERT_TRUE(shown);
    EXPECT_LT(heartbeat.largestGapMs(), 1000) << "the window stood still";
    EXPECT_LT(heartbeat.heldMs(), 1000) << "the window was held in long pieces";
    // Every byte on the page: pieces of 80 characters, each but the last followed by its mark
    // and a line break.
    EXPECT_EQ(signPage()->TESign->document()->characterCount(),
              document.size() + document.size() / 80 * 2 + 1);

    signWith(QString::fromStdString(kPin));
    ASSERT_TRUE(server->waitForEvents("answer", 1, 30000));
    const QJsonObject signed_ = server->eventsNamed("answer")[0];
    EXPECT_TRUE(signed_["verified"].toBool());
    EXPECT_TRUE(signed_["document_matches"].toBool());
}

// However a signing request ends, the page shows nothing of its document and neither the page
// nor the flow keeps it: the next user of a shared kiosk finds none of it, and its memory goes.
TEST_F(SignFlows, EveryEndingOfARequestLeavesNothingOfItsDocument) {
    insertCard();
    logIn(QStringLiteral("77"));
    askForGuiService(1);
    std::size_t answers = 0;
    const auto answered = [&] {
        ASSERT_TRUE(server->waitForEvents("answer", ++answers, 30000));
        ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::loggedOn; }));
    };
    const struct {
        const char* name;
        char byte;
        std::function<void()> end;
    } rows[] = {
        {"signed", '\x01',
         [&] {
             signWith(QString::fromStdString(kPin));
             answered();
             EXPECT_TRUE(server->eventsNamed("answer").back()["document_matches"].toBool());
         }},
        {"PIN refused", '\x02',
         [&] {
             signWith(QStringLiteral("9999"));
             answered();
         }},
        {"cancelled", '\x03',
         [&] {
             signPage()->PBAbort->click();
             answered();
         }},
        {"timed out", '\x05',
         [&] {
             letThePageTimeOut();
             answered();
         }},
        // The window ends with the session: the last row.
        {"card pulled", '\x06',
         [&] {
             TPXUserEvent removed(WebDeskEvent::cardRemoved, QString());
             QCoreApplication::sendEvent(window.get(), &removed);
         }},
    };
    for (const auto& row : rows)
        endingLeavesNothing(row.name, row.byte, row.end);
}

TEST_F(SignFlows, TheClientEndingLeavesNothingOfTheDocument) {
    insertCard();
    logIn(QStringLiteral("77"));
    askForGuiService(1);
    endingLeavesNothing("client ending", '\x01', [&] { window->destroy(); });
}

// A page asking for gui service while the gui server is down: the window goes on at once, and
// the connector records that it could not connect.
TEST_F(SignFlows, AGuiServerThatIsDownDoesNotHoldTheWindow) {
    nettest::ClosedPort closed;
    logIn(QStringLiteral("77"), closed.port());
    Heartbeat heartbeat;
    heartbeat.start();
    QCoreApplication::postEvent(window.get(),
                                new TPXUserEvent(WebDeskEvent::startGuiConnector, QString()));
    ASSERT_TRUE(waitUntil([&] { return window->guiConnector->isRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return window->guiConnector->isFinished(); }, 10000));
    heartbeat.stop();
    EXPECT_LT(heartbeat.largestGapMs(), 1000) << "the window waited for the connect";
    EXPECT_EQ(window->getState(), WebDeskState::loggedOn);
    EXPECT_EQ(window->guiConnector->getState(), TGUIConnector::idle);
    std::string location, message, desc;
    int number = 0;
    window->guiConnector->getLastError(location, number, message, desc);
    EXPECT_EQ(message, "can not connect to gui-server");
    EXPECT_TRUE(notifier.messages().isEmpty());
}

// Requests made to hold the XML parser (nested deep, a DTD subset with entities, floods of
// elements or attributes; one nested a hundred thousand deep) are refused before they are
// parsed, each with the answer for a request the window cannot read, and the window goes on.
TEST_F(SignFlows, HostileRequestsAreRefusedWithoutFreezingTheWindow) {
    logIn(QStringLiteral("77"));
    askForGuiService(1);
    const int depth = 100000;
    std::string nested = "<request><name>digitalsignature</name><params><document>QUJD";
    for (int i = 0; i < depth; ++i)
        nested += "<a>";
    for (int i = 0; i < depth; ++i)
        nested += "</a>";
    nested += "</document></params></request>";
    std::vector<hostilexml::Document> rows{{"nested a hundred thousand deep", nested, true}};
    for (const hostilexml::Document& row : hostilexml::documents())
        if (row.hostile)
            rows.push_back(row);

    Heartbeat heartbeat;
    heartbeat.start();
    for (const hostilexml::Document& row : rows)
        EXPECT_EQ(answerTo(row.text),
                  errorAnswer(10, "Ung\xfcltiger Request - Methode nicht verf\xfcgbar"))
            << row.name;
    heartbeat.stop();
    EXPECT_LT(heartbeat.largestGapMs(), 1000) << "the window stood still while it read a request";
    EXPECT_EQ(window->getState(), WebDeskState::loggedOn);
    EXPECT_NE(window->currentPage(), signPage());

    // The connection goes on: the next request is read as usual.
    EXPECT_EQ(answerTo("<request><name>status</name></request>"),
              errorAnswer(10, "Ung\xfcltiger Request - Methode nicht verf\xfcgbar"));
}

TEST_F(SignFlows, EachNewLoggedInModeRegistersWithItsOwnParole) {
    logIn(QStringLiteral("77"));
    EXPECT_EQ(window->currentPage()->objectName(), QStringLiteral("fDefaultWebScreen"));
    // The connector waits for a trusted page before it registers.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(server->eventsNamed("register").empty());
    askForGuiService(1);
    EXPECT_EQ(latin1(server->eventsNamed("register")[0]["parole"]), "S-4711_0815");

    // Returning from a page leaves the connection as it is.
    TGUIConnector* const first = window->guiConnector;
    window->activateLoggedInMode(WebDeskLoggedIn::backFromPage);
    EXPECT_EQ(window->guiConnector, first);
    EXPECT_TRUE(waitUntil(
        [&] { return window->guiConnector->getState() == TGUIConnector::waitingForRequest; }));

    // A renewed logon ends the old connection; the next trusted page registers anew.
    window->setSessionData(sessionDocument(QStringLiteral("S<2>"), QStringLiteral("t")));
    window->setUserData(userDocument(QStringLiteral("U&1"), QStringLiteral("77")));
    server->send({{"await_close", true}});
    window->activateLoggedInMode(WebDeskLoggedIn::afterRenewal);
    ASSERT_TRUE(server->waitForEvents("closed", 1));
    EXPECT_NE(window->guiConnector, nullptr);
    EXPECT_EQ(window->guiConnector->getState(), TGUIConnector::idle);
    askForGuiService(2);
    EXPECT_EQ(latin1(server->eventsNamed("register")[1]["parole"]), "S<2>_U&1");
}

// What the window refuses by itself, with a box for the user: requests it cannot read, and a
// signature when no connector waits for it.
TEST_F(SignFlows, RefusesUnreadableRequestsAndSigningWithoutAConnector) {
    const QString abort = QStringLiteral("\nDer Vorgang wird abgebrochen.");
    struct Row {
        const char* name;
        std::string request;
        QString text;
    } rows[] = {
        {"no data", "", QStringLiteral("Ungültige Signaturanfrage: \nKeine Daten übergeben.")},
        {"not xml", "<request><params>",
         QStringLiteral("Ungültige Signaturanfrage: \nFehlerhafte Daten übergeben.")},
        {"not base64", "<r><params><document>AAEC\n*</document></params></r>",
         QStringLiteral("Ungültige Signaturanfrage: \nDaten wurden in ungültigem Format "
                        "übergeben.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        notifier.shown.clear();
        window->events.clear();
        window->enableSignature(row.request, 150);
        ASSERT_EQ(notifier.messages().size(), 1);
        EXPECT_EQ(notifier.shown[0].caption, QStringLiteral("Fehler"));
        EXPECT_EQ(notifier.shown[0].text, row.text + abort);
        EXPECT_TRUE(window->waitForEvent(WebDeskEvent::stepFailed));
        EXPECT_NE(window->currentPage(), signPage());
    }

    notifier.shown.clear();
    window->doSign();
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, QStringLiteral("Information"));
    EXPECT_EQ(notifier.shown[0].text,
              QStringLiteral("Die Signatur konnte nicht durchgeführt werden"));
    EXPECT_TRUE(window->waitForEvent(WebDeskEvent::signedWithoutConnector));
}

// The gui server's authentication request: the PIN page, a renewed logon at the portal, the
// new session in the answer, and a new connector that registers with the new parole.
TEST_F(SignFlows, AuthenticationRequestRenewsTheSessionAtThePortal) {
    ASSERT_TRUE(insert(kM4_3));
    Portal p =
        portal(kM4_3, {"--session-id", "S<2>", "--timestamp", "T&1", "--subject-id", "08'15",
                       "--gui-port", std::to_string(server->port()), "--gui-mode", "DEFAULT"});
    window->setReaderName(QString::fromStdString(reader0));
    window->setPortalServer(QStringLiteral("127.0.0.1"), p.port, 1);
    window->setStartPageURL(QStringLiteral("about:blank"));
    logIn(QStringLiteral("77"));
    askForGuiService(1);
    auto* pinPage = window->findChild<FPINRequest*>(QStringLiteral("fPINRequest"));
    auto renewWith = [&](const QString& pin) {
        server->send({{"request", "<request><name>authentication</name></request>"}});
        ASSERT_TRUE(waitUntil([&] { return window->currentPage() == pinPage; }));
        EXPECT_EQ(window->getState(), WebDeskState::renewalPinPage);
        pinPage->le_pin->setText(pin);
        pinPage->pb_ok->click();
    };

    renewWith(QString::fromStdString(kPin));
    server->send({{"await_close", true}});
    ASSERT_TRUE(server->waitForEvents("answer", 1, 20000));
    EXPECT_EQ(latin1(server->eventsNamed("answer")[0]["body"]),
              "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
              "<success>1</success><data><timestamp>T&amp;1</timestamp><sessionid>S&lt;2&gt;"
              "</sessionid><userid>08&apos;15</userid></data></response>");
    // The renewed logon replaced the connector; the next trusted page registers anew.
    ASSERT_TRUE(server->waitForEvents("closed", 1));
    ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::loggedOn; }));
    EXPECT_TRUE(notifier.messages().isEmpty());
    askForGuiService(2);
    EXPECT_EQ(latin1(server->eventsNamed("register")[1]["parole"]), "S<2>_08'15");

    // A wrong PIN: the logon's box, error 200 for the gui server, the user data gone.
    renewWith(QStringLiteral("9999"));
    ASSERT_TRUE(server->waitForEvents("answer", 2, 20000));
    EXPECT_EQ(latin1(server->eventsNamed("answer")[1]["body"]),
              errorAnswer(200, "Authentifizierung fehlgeschlagen"));
    EXPECT_TRUE(window->waitForEvent(WebDeskEvent::logonFailed));
    EXPECT_EQ(window->hasUserData(), 0);
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_TRUE(notifier.shown[0].text.startsWith(QStringLiteral("Die PIN ist falsch")))
        << notifier.shown[0].text.toStdString();
}

} // namespace
