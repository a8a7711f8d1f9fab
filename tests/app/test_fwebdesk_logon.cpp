// The window's logon and logoff flows against the test portal over TLS on loopback, with the
// simulated fixture cards behind the private pcscd, and its list of the portal's applications.
// The cases that end the client's event loop run in a program run of their own (*Quits).
#include "fdefaultwebscreen.h"
#include "fpinrequest.h"
#include "fsignit.h"
#include "heartbeat.h"
#include "portaltestsupport.h"
#include "recordingnotifier.h"
#include "recordingwebdesk.h"
#include "tguiconnector.h"
#include "tlogonflows.h"
#include "tmaintenancethread.h"
#include "tsessiondocuments.h"
#include "webapppeer.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The launcher's window with the pages that the flows read and write within reach.
class LogonWindow : public RecordingWebDesk {
public:
    using FWebDesk::maintenanceSetEnabled;
    FPINRequest* pinPage() { return fPINRequest; }
    FDefaultWebScreen* webScreen() { return fDefaultWebScreen; }
    // Whether the card watch has the reader open and sees a card in it.
    bool cardSeen() { return maintenanceThread && maintenanceThread->getCardState() == 1; }
    int sessionDataPresent() {
        int present = -1;
        QDomDocument unused;
        getSessionData(present, unused);
        return present;
    }
    int applicationsPresent() {
        int present = -1;
        QDomNode unused;
        getApplications(present, unused);
        return present;
    }
};

QString at(const QDomDocument& document, std::initializer_list<const char*> path) {
    return TSessionDocuments::answerText(document, path);
}

// The value of a header of a message on the wire.
std::string headerOf(const std::string& message, const std::string& name) {
    const std::size_t from = message.find("\r\n" + name + ": ");
    if (from == std::string::npos)
        return "";
    const std::size_t start = from + name.size() + 4;
    return message.substr(start, message.find("\r\n", start) - start);
}

// A list of applications with the document that owns it: a node holds no reference to its
// document, so the document lives as long as the call that takes the list.
struct ApplicationList {
    QDomDocument document;
    operator QDomNode() const { return document.documentElement(); }
};

ApplicationList applicationsOf(const QString& xml) {
    ApplicationList list;
    list.document.setContent(xml);
    return list;
}

QDomDocument userDataFor(const QString& userId) {
    QDomDocument document;
    document.setContent("<!DOCTYPE userData><userData><subject><id>" +
                        TSessionDocuments::escapeXml(userId) + "</id></subject></userData>");
    return document;
}

// The logoff flow's trace lines in out, each without its source and line.
std::string logoffTrace(const std::string& out) {
    std::string traced;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("tlogonflows(", 0) == 0)
            traced += line.substr(line.find("): ") + 3) + "\n";
    return traced;
}

// Runs action inside an event loop: true when the action ended the loop (as ending the client's
// event loop with QCoreApplication::exit does), false when the loop ran on to its own end
// (endMs after the action returned). Counted from its return, not from before it: a busy machine
// can hold the action's start, and a loop's end due by then would be taken for the action's.
bool endsEventLoop(const std::function<void()>& action, int endMs = 300) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        action();
        QTimer::singleShot(endMs, &loop, [&loop] { loop.exit(7); });
    });
    return loop.exec() != 7;
}

class WindowLogonTest : public CardPortalTest {
protected:
    ~WindowLogonTest() override { delete window.data(); }

    // A window that has chosen reader 0, with its card watch off so that only the test moves
    // it, and the PIN of the fixture cards on its PIN page.
    void openWindow(int portalPort, const QByteArray& config = QByteArray()) {
        folder.writeConfig(config.isEmpty() ? configWithReader(QByteArray::fromStdString(reader0))
                                            : config);
        window = new LogonWindow;
        ASSERT_TRUE(window->waitForEvent(WebDeskEvent::stepDone));
        window->maintenanceSetEnabled(0);
        // The pages follow the first page; the start step does not wait for them.
        ASSERT_TRUE(window->waitForPages());
        window->setPortalServer(QStringLiteral("127.0.0.1"), portalPort, 1);
        window->setStartPageURL(QStringLiteral("about:blank"));
        window->pinPage()->setPin(QString::fromStdString(kPin));
    }

    // The logon as the state machine runs it on the PIN page's OK; the checks of the stored
    // data run before the posted event reaches the dispatcher.
    void logon(bool doPostEvent = true) {
        window->events.clear();
        window->setState(WebDeskState::authenticating);
        window->doAuthentication(doPostEvent);
    }
    void logoutWithThePortalGone(int gonePort, const std::string& reason);

    // The code of the logon's event, 0 when none came within timeoutMs.
    int logonEvent(int timeoutMs = 2000) {
        int code = 0;
        waitUntil(
            [&] {
                for (const auto& [c, t] : window->events)
                    if (c == WebDeskEvent::logonSucceeded || c == WebDeskEvent::logonFailed)
                        code = c;
                return code != 0;
            },
            timeoutMs);
        return code;
    }

    RecordingNotifier notifier;
    InTemporaryFolder folder{QStringLiteral(TRANSLATIONS_DIR)};
    QPointer<LogonWindow> window;
};

TEST_F(WindowLogonTest, SuccessfulLogonFillsBothDocumentsAndPostsItsEvent) {
    const std::string log = workDir.path() + "/webapp.jsonl";
    WebApp app(certs, log);
    const std::string base = "https://localhost:" + std::to_string(app.port());
    const std::string plain = "http://127.0.0.1:" + std::to_string(app.port());
    forEachFixtureCard([&](const Card& card) {
        Portal p = portal(card, {"--portal-url", base + "/portal", "--logoff",
                                 base + "/portal/logoff", "--logoff", plain + "/app2/off?sid=1"});
        openWindow(p.port);
        logon();

        int value = -1;
        window->getAuthenticated(value);
        EXPECT_EQ(value, 1);
        EXPECT_TRUE(window->isLoggedIn());
        EXPECT_TRUE(notifier.messages().isEmpty());

        int present = 0;
        QDomDocument user;
        window->getUserData(present, user);
        ASSERT_EQ(present, 1);
        const std::string second = p.message("in", "second");
        EXPECT_EQ(at(user, {"subject", "id"}), "0815");
        EXPECT_EQ(at(user, {"subject", "lastname"}), "Mustermann");
        EXPECT_EQ(at(user, {"subject", "firstname"}), "Erika");
        EXPECT_EQ(at(user, {"certificate", "serialnumber"}).toStdString(), card.certSerial);
        EXPECT_EQ(headerOf(second, "Certificate-serialnumber"), card.certSerial);
        EXPECT_EQ(at(user, {"certificate", "type"}).toStdString(),
                  headerOf(second, "Certificate-version"));
        for (const char* empty : {"signeddata", "originaldata", "cakeyversion"})
            EXPECT_TRUE(at(user, {"certificate", empty}).isEmpty()) << empty;
        EXPECT_EQ(at(user, {"card", "serialnumber"}).toStdString(), card.serial);

        QDomDocument session;
        window->getSessionData(present, session);
        ASSERT_EQ(present, 1);
        EXPECT_EQ(at(session, {"id"}), "S-4711");
        EXPECT_EQ(at(session, {"key"}).toStdString(), p.value("sessionkey"));
        EXPECT_EQ(at(session, {"key"}).size(), 48);
        EXPECT_EQ(at(session, {"timestamp"}), "20261212154500");

        QString guiHost;
        int guiPort = 0;
        int guiMode = -1;
        window->getGuiServer(guiHost, guiPort, guiMode);
        EXPECT_EQ(guiHost, "127.0.0.1");
        EXPECT_EQ(guiPort, 4444);
        EXPECT_EQ(guiMode, 0);

        // The portal address comes from "startseite" and becomes the web screen's start page;
        // the startseite's own logoff address and the portal's second one are listed once.
        EXPECT_EQ(window->getPortalURL().toStdString(), base + "/portal");
        EXPECT_EQ(window->webScreen()->getStartPage().toStdString(), base + "/portal");
        QDomNode applications;
        window->getApplications(present, applications);
        EXPECT_EQ(present, 1);
        EXPECT_EQ(window->getLogoffAddresses(),
                  QStringList({QString::fromStdString(base + "/portal/logoff"),
                               QString::fromStdString(plain + "/app2/off?sid=1")}));

        EXPECT_EQ(logonEvent(), WebDeskEvent::logonSucceeded);

        // The logoff addresses of the answer are all reached.
        EXPECT_EQ(window->logOffWebapplications(), 1);
        std::vector<std::string> paths;
        for (const QJsonObject& r : logged(log))
            if (r["path"].toString().contains("off"))
                paths.push_back(r["path"].toString().toStdString());
        EXPECT_EQ(paths, (std::vector<std::string>{"/portal/logoff", "/app2/off?sid=1"}));
        std::remove(log.c_str());

        // Without doPostEvent the same logon posts nothing.
        logon(false);
        window->getAuthenticated(value);
        EXPECT_EQ(value, 1);
        EXPECT_EQ(logonEvent(), 0);

        delete window.data();
    });
}

// Each failure names its cause; all of them clear the user data and post 1506.
TEST_F(WindowLogonTest, FailedLogonNamesItsCause) {
    enum class Inserted { M4_3, Gpk16000, OtherCard, None };
    struct Row {
        const char* name;
        Inserted inserted;
        std::vector<std::string> portalArgs;
        bool portalKnowsCard;
        bool portalDown;
        const char* reader; // null: reader 0
        const char* pin;
        QString message;
    };
    const QString serverText = QStringLiteral("\nFehler bei der Serververbindung");
    const QString generic =
        QStringLiteral("Ein Fehler ist aufgetreten\nDer Vorgang wird abgebrochen");
    const std::vector<Row> rows = {
        {"portal down",
         Inserted::None,
         {},
         false,
         true,
         nullptr,
         "1234",
         QStringLiteral("Verbindung zum Portalserver fehlgeschlagen")},
        {"reader pulled",
         Inserted::M4_3,
         {},
         true,
         false,
         "Virtual PCD 00 07",
         "1234",
         QStringLiteral("\nFehler beim Zugriff auf den Kartenleser")},
        {"card of no known kind",
         Inserted::OtherCard,
         {},
         true,
         false,
         nullptr,
         "1234",
         QStringLiteral("\nFehler beim Zugriff auf die Karte")},
        {"card unknown to the portal",
         Inserted::M4_3,
         {},
         false,
         false,
         nullptr,
         "1234",
         QStringLiteral("\nDas Zertifikat ist ungültig\noder dem Server nicht bekannt")},
        {"wrong PIN",
         Inserted::Gpk16000,
         {},
         true,
         false,
         nullptr,
         "9999",
         QStringLiteral("Die PIN ist falsch.\nVerbleibende Versuche bis die PIN gesperrt wird: 2")},
        // The M4.3 card does not tell how many tries are left.
        {"wrong PIN on a card that keeps its count",
         Inserted::M4_3,
         {},
         true,
         false,
         nullptr,
         "9999",
         QStringLiteral("Die PIN ist falsch")},
        {"no answer to the first request",
         Inserted::M4_3,
         {"--drop", "first"},
         true,
         false,
         nullptr,
         "1234",
         serverText},
        {"no answer to the signed request",
         Inserted::M4_3,
         {"--drop", "second"},
         true,
         false,
         nullptr,
         "1234",
         serverText},
        {"database refusal",
         Inserted::M4_3,
         {"--refuse", "39"},
         true,
         false,
         nullptr,
         "1234",
         QStringLiteral(
             "\nFehler bei der Kommunikation mit der Datenbank \nVersuchen Sie es (später) noch "
             "einmal")},
        {"refusal of no known number",
         Inserted::M4_3,
         {"--refuse", "77"},
         true,
         false,
         nullptr,
         "1234",
         generic},
        {"subject header missing",
         Inserted::M4_3,
         {"--omit-header", "SubjectVName"},
         true,
         false,
         nullptr,
         "1234",
         generic},
    };

    nettest::ClosedPort closed;
    openWindow(closed.port());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Card& card = row.inserted == Inserted::Gpk16000 ? kGpk16000 : kM4_3;
        if (row.inserted == Inserted::M4_3 || row.inserted == Inserted::Gpk16000) {
            ASSERT_TRUE(insert(card));
        } else if (row.inserted == Inserted::OtherCard) {
            sim = testCard();
            tap = std::make_unique<SimTap>(sim.get());
            bridge = std::make_unique<VpcdBridge>(*tap, vpcdPort(0));
            ASSERT_TRUE(bridge->insert() && waitForCard(reader0, true));
        }
        std::unique_ptr<Portal> p;
        if (!row.portalDown) {
            p = std::make_unique<Portal>(row.portalKnowsCard
                                             ? portal(card, row.portalArgs)
                                             : Portal(certs, workDir.path(), row.portalArgs));
            window->setPortalServer(QStringLiteral("127.0.0.1"), p->port, 1);
        } else {
            window->setPortalServer(QStringLiteral("127.0.0.1"), closed.port(), 1);
        }
        window->setReaderName(QString::fromLatin1(row.reader ? row.reader : reader0.c_str()));
        window->pinPage()->setPin(QString::fromLatin1(row.pin));
        window->setUserData(userDataFor(QStringLiteral("earlier")));
        window->webScreen()->setStartPage(QStringLiteral("unchanged"));
        notifier.shown.clear();

        logon();
        ASSERT_EQ(notifier.messages().size(), 1);
        EXPECT_EQ(notifier.shown[0].caption, QStringLiteral("Information"));
        EXPECT_EQ(notifier.shown[0].text, row.message);
        EXPECT_EQ(window->hasUserData(), 0);
        EXPECT_FALSE(window->isLoggedIn());
        int value = -1;
        window->getAuthenticated(value);
        EXPECT_EQ(value, 0);
        // A failed challenge/response leaves the start-page address as the web screen's start
        // page; a failed connect never reached that far.
        EXPECT_EQ(window->webScreen()->getStartPage(),
                  row.portalDown ? QStringLiteral("unchanged") : QStringLiteral("about:blank"));
        EXPECT_EQ(window->currentPage(), window->webScreen());
        EXPECT_EQ(logonEvent(), WebDeskEvent::logonFailed);

        bridge.reset();
        ASSERT_TRUE(waitForCard(reader0, false));
    }
}

// A logoff at the portal after a real logon tells it who leaves; the flags and documents go.
TEST_F(WindowLogonTest, LogOffZeroTellsThePortal) {
    ASSERT_TRUE(insert(kM4_3));
    Portal p = portal(kM4_3, {"--subject-id", "08<15>&"});
    openWindow(p.port);
    logon();
    ASSERT_TRUE(window->isLoggedIn());
    ASSERT_EQ(logonEvent(), WebDeskEvent::logonSucceeded);

    int present = 0;
    QDomDocument kept;
    window->getSessionData(present, kept);
    const std::string key = at(kept, {"key"}).toStdString();
    ASSERT_EQ(key, p.value("sessionkey"));

    EXPECT_FALSE(endsEventLoop([this] { window->logOff(WebDeskLogOff::atPortal); }));
    // The user id goes out escaped, so the portal can parse the document.
    EXPECT_EQ(p.value("document"),
              "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE portalrequest><portalrequest>"
              "<params><userid>08&lt;15&gt;&amp;</userid><sessionid></sessionid></params>"
              "</portalrequest>");
    // A copy of the session data taken during the session no longer holds the key.
    EXPECT_EQ(at(kept, {"key"}), QString(48, QChar(0)));
    EXPECT_FALSE(window->isLoggedIn());
    EXPECT_EQ(window->hasUserData(), 0);
    EXPECT_EQ(window->sessionDataPresent(), 0);
    EXPECT_EQ(window->applicationsPresent(), 0);
    EXPECT_TRUE(window->getLogoffAddresses().isEmpty());
}

// The local logoffs send nothing and differ in the toolbar they leave and in the connector.
TEST_F(WindowLogonTest, LocalLogOffModes) {
    struct Row {
        WebDeskLogOff::Mode mode;
        bool logonButton;
        bool configButton;
        bool connectorKept;
    };
    Portal p(certs, workDir.path(), {});
    openWindow(p.port);
    // A mode without a name of its own stops the connector, as stoppingConnector does.
    const auto unnamed = static_cast<WebDeskLogOff::Mode>(7);
    for (const Row& row : std::vector<Row>{{WebDeskLogOff::toCardReady, true, false, true},
                                           {WebDeskLogOff::local, true, false, true},
                                           {WebDeskLogOff::toNoSession, false, true, true},
                                           {unnamed, false, false, false}}) {
        SCOPED_TRACE(row.mode);
        window->setToolbarMode(WebDeskToolbar::pageToFinish);
        window->setUserData(userDataFor(QStringLiteral("0815")));
        window->setSessionData(userDataFor(QStringLiteral("session")));
        window->parseApplications(applicationsOf(
            QStringLiteral("<applications><logoff>https://a.example/off</logoff></applications>")));
        window->setLoggedIn(true);
        delete window->guiConnector;
        window->guiConnector = new TGUIConnector(window, "127.0.0.1", 1, 0, "S_U");
        // Kept for the session's card accesses.
        window->pinPage()->setPin(QString::fromLatin1("1234"));
        window->findChild<FSignIt*>()->setPin(QString::fromLatin1("5678"));

        EXPECT_FALSE(endsEventLoop([&] { window->logOff(row.mode); }));
        EXPECT_TRUE(window->pinPage()->getPin().isEmpty()) << "the PIN outlived the session";
        QString pin, title;
        window->findChild<FSignIt*>()->getData(pin, title);
        EXPECT_TRUE(pin.isEmpty());
        EXPECT_EQ(window->hasUserData(), 0);
        EXPECT_EQ(window->sessionDataPresent(), 0);
        EXPECT_TRUE(window->getLogoffAddresses().isEmpty());
        EXPECT_TRUE(window->isLoggedIn()) << "only mode 0 clears the flag";
        EXPECT_EQ(window->guiConnector != nullptr, row.connectorKept);
        if (row.mode != unnamed) {
            EXPECT_EQ(window->button("tbLogon")->isEnabled(), row.logonButton);
            EXPECT_EQ(window->button("tbConfig")->isEnabled(), row.configButton);
        }
    }
    EXPECT_TRUE(p.records().empty()) << "no request reached the portal";
}

TEST_F(WindowLogonTest, FinishSessionZeroKeepsTheApplications) {
    openWindow(1);
    window->setToolbarMode(WebDeskToolbar::loggedOn);
    window->setUserData(userDataFor(QStringLiteral("0815")));
    window->setSessionData(userDataFor(QStringLiteral("session")));
    window->parseApplications(applicationsOf(
        QStringLiteral("<applications><logoff>https://a.example/off</logoff></applications>")));
    window->events.clear();
    window->pinPage()->setPin(QString::fromLatin1("1234"));

    window->finishSession(WebDeskFinish::nextCard);
    EXPECT_TRUE(window->pinPage()->getPin().isEmpty()) << "the PIN outlived the session";
    EXPECT_EQ(window->hasUserData(), 0);
    EXPECT_EQ(window->sessionDataPresent(), 0);
    EXPECT_EQ(window->applicationsPresent(), 1);
    EXPECT_EQ(window->getLogoffAddresses(), QStringList({"https://a.example/off"}));
    EXPECT_FALSE(window->button("tbLogout")->isEnabled());
    EXPECT_TRUE(window->button("tbConfig")->isEnabled());
    EXPECT_EQ(window->webScreen()->getStartPage(), QStringLiteral("about:blank"));
    EXPECT_EQ(window->currentPage(), window->webScreen());
    EXPECT_TRUE(window->waitForEvent(WebDeskEvent::sessionFinished).has_value());
}

TEST_F(WindowLogonTest, ApplicationListAndPortalAddress) {
    openWindow(1);
    const QString first = QStringLiteral(
        "<applications>"
        "<application><name>startseite</name><profile><urls><start>https://p.example/start"
        "</start></urls><start><urls>https://p.example/other</urls></start>"
        "<logoff>https://a.example/off</logoff></profile></application>"
        "<application><name>b</name><profile><logoff>https://a.example/off</logoff>"
        "<x><logoff>http://b.example:8080/off?x=1</logoff></x><logoff>http://[bad/</logoff>"
        "<logoff></logoff></profile></application>"
        "</applications>");
    window->parseApplications(applicationsOf(first));
    EXPECT_EQ(window->getLogoffAddresses(),
              QStringList({"https://a.example/off", "http://b.example:8080/off?x=1"}));
    EXPECT_EQ(window->getPortalURL(), "https://p.example/start");
    int present = 0;
    QDomNode kept;
    window->getApplications(present, kept);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(kept.toElement().elementsByTagName("application").count(), 2);

    // A second list adds its new addresses behind the kept ones; "Startseite" is not the
    // portal's application.
    window->parseApplications(applicationsOf(QStringLiteral(
        "<applications><application><name>Startseite</name><profile><urls><start>https://x/"
        "</start></urls><logoff>https://c.example/off</logoff><logoff>https://a.example/off"
        "</logoff></profile></application></applications>")));
    EXPECT_EQ(window->getLogoffAddresses(),
              QStringList({"https://a.example/off", "http://b.example:8080/off?x=1",
                           "https://c.example/off"}));
    EXPECT_EQ(window->getPortalURL(), "https://p.example/start");

    // A startseite without the path empties the portal address, which then falls back to the
    // fixed one.
    window->parseApplications(applicationsOf(QStringLiteral(
        "<applications><application><name>startseite</name></application></applications>")));
    EXPECT_EQ(window->getPortalURL(), "https://portal.veskor.de/veskor/1/");

    window->clearApplications();
    window->getApplications(present, kept);
    EXPECT_EQ(present, 0);
    EXPECT_TRUE(kept.isNull());
    EXPECT_TRUE(window->getLogoffAddresses().isEmpty());

    // The start page: the one set, else the fixed one while a configuration is held.
    EXPECT_EQ(window->getStartPageURL(), "about:blank");
    window->setStartPageURL(QString());
    EXPECT_EQ(window->getStartPageURL(), "https://portal.veskor.de/veskor/3/");
}

TEST_F(WindowLogonTest, StartPageIsEmptyWithoutConfiguration) {
    window = new LogonWindow;
    ASSERT_TRUE(window->waitForEvent(WebDeskEvent::errorMessage));
    EXPECT_EQ(window->getStartPageURL(), QString());
    window->setStartPageURL(QStringLiteral("https://s.example/"));
    EXPECT_EQ(window->getStartPageURL(), "https://s.example/");
}

TEST_F(WindowLogonTest, LogoffOfWebApplications) {
    const std::string log = workDir.path() + "/webapp.jsonl";
    WebApp app(certs, log);
    const QString port = QString::number(app.port());
    nettest::ClosedPort closed;
    openWindow(1);
    EXPECT_EQ(window->logOffWebapplications(), 1) << "nothing to reach";

    window->parseApplications(applicationsOf(
        "<applications><logoff>HTTPS://localhost:" + port +
        "/one</logoff><logoff>http://127.0.0.1:" + QString::number(closed.port()) +
        "/gone</logoff><logoff>http://127.0.0.1:" + port + "/two?x=1</logoff></applications>"));
    EXPECT_EQ(window->logOffWebapplications(), 0);
    const auto requests = logged(log);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"].toString(), "/one");
    EXPECT_TRUE(requests[0]["tls"].toBool());
    EXPECT_EQ(requests[1]["path"].toString(), "/two?x=1");
    EXPECT_FALSE(requests[1]["tls"].toBool());
}

// The portal's registrations in its log, in order: user id, session id and ticket each.
std::vector<std::vector<std::string>> registrations(const Portal& portal) {
    std::vector<std::vector<std::string>> found;
    for (const std::string& line : portal.records()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o["step"].toString() == "registerticket")
            found.push_back({o["userid"].toString().toStdString(),
                             o["sessionid"].toString().toStdString(),
                             o["ticket"].toString().toStdString()});
    }
    return found;
}

// The ticket hosts of config.xml reach the web screen: the start page that the logon opens, a
// start page and each navigation to a base address on a ticket host carry a fresh ticket of their
// own, one that the portal had been given for the user's session.
TEST_F(WindowLogonTest, TicketHostsOfTheConfigurationReachTheWebApplications) {
    const std::string log = workDir.path() + "/webapp.jsonl";
    WebApp app(certs, log);
    const std::string base = "http://localhost:" + std::to_string(app.port());
    forEachFixtureCard([&](const Card& card) {
        std::remove(log.c_str());
        Portal p = portal(card, {"--portal-url", base + "/portal", "--basis", base + "/base/"});
        openWindow(p.port, "<!DOCTYPE config><config><card><readername>" +
                               QByteArray::fromStdString(reader0) +
                               "</readername></card><browser><maxtabs>2</maxtabs>"
                               "<tickethost>localhost</tickethost></browser></config>");
        logon();
        ASSERT_EQ(logonEvent(), WebDeskEvent::logonSucceeded);

        // Each navigation's request as the web application logged it; the logon opens the
        // first one itself.
        struct Row {
            const char* name;
            std::string path;
        } rows[] = {
            {"start page that the logon opens", "/portal"},
            {"start page", "/portal/t1"},
            {"base address", "/base/b1"},
            {"base address again", "/base/b2"},
        };
        std::vector<std::string> tickets;
        for (const Row& row : rows) {
            if (row.path != rows[0].path)
                window->webScreen()->navigateTo(QString::fromStdString(base + row.path));
            QJsonObject request;
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const QJsonObject& r : logged(log))
                        if (r["path"].toString().toStdString() == row.path)
                            request = r;
                    return !request.isEmpty();
                },
                20000))
                << row.name;
            std::string ticket;
            const QJsonObject headers = request["headers"].toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it)
                if (it.key().compare("x-veskor-ticket", Qt::CaseInsensitive) == 0)
                    ticket = it.value().toString().toStdString();
            EXPECT_EQ(ticket.size(), 48u) << row.name;
            const std::vector<std::string> registration{"0815", "S-4711", ticket};
            EXPECT_TRUE(waitUntil(
                [&] {
                    const auto all = registrations(p);
                    return std::find(all.begin(), all.end(), registration) != all.end();
                },
                5000))
                << row.name << ": a ticket that the portal was never given";
            EXPECT_EQ(std::count(tickets.begin(), tickets.end(), ticket), 0) << row.name;
            tickets.push_back(ticket);
        }
        delete window.data();
    });
}

// The logon from the PIN page's OK, against a portal that never answers and one that answers
// slowly but surely: the first ends with its message within the logon's bound, the second
// succeeds. The logon holds the window while it runs, no longer than that bound.
TEST_F(WindowLogonTest, LogonFromThePinPageEndsWithinItsBound) {
    nettest::Listener mute; // TCP is accepted (the kernel does), TLS never answered
    struct Row {
        const char* name;
        bool portalAnswers;
        int event;
        QString message; // of the box, empty: none
    };
    const std::vector<Row> rows = {
        {"portal dead from the start", false, WebDeskEvent::logonFailed,
         QStringLiteral("Verbindung zum Portalserver fehlgeschlagen")},
        {"portal answering each request after 2 s", true, WebDeskEvent::logonSucceeded, {}},
    };
    ASSERT_TRUE(insert(kM4_3));
    Portal slow = portal(kM4_3, {"--answer-delay", "2"});
    openWindow(mute.port());
    // As when the PIN page follows the card's insertion: the card watch has the reader open,
    // which the serial number's read after the logon uses.
    window->maintenanceSetEnabled(1);
    ASSERT_TRUE(waitUntil([&] { return window->cardSeen(); }, 20000)) << "the card was never seen";
    window->maintenanceSetEnabled(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window->setPortalServer(QStringLiteral("127.0.0.1"),
                                row.portalAnswers ? slow.port : mute.port(), 1);
        window->setPINLength(false, 0);
        window->initiateLogin(0);
        window->setState(WebDeskState::logonPinPage);
        window->pinPage()->le_pin->setText(QString::fromStdString(kPin));
        window->events.clear();
        notifier.shown.clear();

        Heartbeat beat;
        beat.start();
        window->pinPage()->pb_ok->click();
        const int event = logonEvent(TLogonFlows::portalLogonDeadlineMs + 10000);
        beat.stop();
        EXPECT_EQ(event, row.event);
        EXPECT_LT(beat.largestGapMs(), TLogonFlows::portalLogonDeadlineMs + 1500);
        EXPECT_LT(beat.heldMs(), TLogonFlows::portalLogonDeadlineMs + 3000);
        if (row.message.isEmpty()) {
            EXPECT_TRUE(notifier.messages().empty());
        } else {
            QStringList texts;
            for (const auto& m : notifier.messages())
                texts.append(m.caption + ": " + m.text);
            ASSERT_EQ(notifier.messages().size(), 1) << texts.join(" | ").toStdString();
            EXPECT_EQ(notifier.shown[0].text, row.message);
        }
    }
}

// --- the cases that end the event loop (a program run of their own) -----------------------

// The toolbar's logout after a real logon, the portal gone quiet since (its address now that of
// gone): the logoff's whole exchange with the portal ends at its bound, the failure goes to the
// trace with its reason, and the client ends with the session left to expire at the portal.
void WindowLogonTest::logoutWithThePortalGone(int gonePort, const std::string& reason) {
    ASSERT_TRUE(insert(kM4_3));
    Portal p = portal(kM4_3, {});
    openWindow(p.port);
    logon();
    ASSERT_EQ(logonEvent(), WebDeskEvent::logonSucceeded);
    window->setPortalServer(QStringLiteral("127.0.0.1"), gonePort, 1);

    Heartbeat beat;
    testing::internal::CaptureStdout();
    beat.start();
    const bool ended = endsEventLoop([this] { window->tbLogoutClicked(); }, 60000);
    beat.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_LT(beat.largestGapMs(), TLogonFlows::portalLogoffDeadlineMs + 1500);
    EXPECT_LT(beat.heldMs(), TLogonFlows::portalLogoffDeadlineMs + 2000);
    EXPECT_EQ(logoffTrace(out),
              "logoff to 127.0.0.1:" + std::to_string(gonePort) + " failed: " + reason + "\n");
    EXPECT_FALSE(window->isLoggedIn());
    EXPECT_EQ(window->hasUserData(), 0);
    EXPECT_EQ(window->sessionDataPresent(), 0);
}

TEST_F(WindowLogonTest, LogoutWithThePortalNoLongerAnsweringTlsQuits) {
    nettest::Listener mute;
    logoutWithThePortalGone(mute.port(), "SSL_connect failed: timeout reached");
}

TEST_F(WindowLogonTest, LogoutWithThePortalDroppingConnectsQuits) {
    // A full accept queue drops further handshakes, as a host that is gone would.
    nettest::Listener full(0);
    const int filler = nettest::connectToLoopback(full.port());
    ASSERT_GE(filler, 0);
    logoutWithThePortalGone(full.port(), "connect failed: timeout reached");
    ::close(filler);
}

TEST_F(WindowLogonTest, FailedLogOffZeroQuits) {
    Portal p(certs, workDir.path(), {"--finish-success", "0"});
    openWindow(p.port);
    window->setUserData(userDataFor(QStringLiteral("0815")));
    window->setLoggedIn(true);

    testing::internal::CaptureStdout();
    const bool ended = endsEventLoop([this] { window->logOff(WebDeskLogOff::atPortal); }, 60000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_EQ(logoffTrace(out),
              "logoff to 127.0.0.1:" + std::to_string(p.port) + " failed: finishSession failed\n");
    EXPECT_EQ(p.value("document"), TSessionDocuments::portalRequest(QStringLiteral("0815")));
    EXPECT_FALSE(window->isLoggedIn());
    EXPECT_EQ(window->hasUserData(), 0);

    // Without a user id nothing is sent; the session data go all the same.
    Portal silent(certs, workDir.path(), {});
    window->setPortalServer(QStringLiteral("127.0.0.1"), silent.port, 1);
    window->setUserData(userDataFor(QString()));
    window->setSessionData(userDataFor(QStringLiteral("session")));
    window->setLoggedIn(true);
    testing::internal::CaptureStdout();
    window->logOff(WebDeskLogOff::atPortal);
    EXPECT_EQ(logoffTrace(testing::internal::GetCapturedStdout()),
              "logoff to 127.0.0.1:" + std::to_string(silent.port) + " failed: no user id\n");
    EXPECT_TRUE(silent.records().empty());
    EXPECT_FALSE(window->isLoggedIn());
    EXPECT_EQ(window->sessionDataPresent(), 0);
}

TEST_F(WindowLogonTest, FinishSessionOneLogsOffAndTearsDownAndQuits) {
    Portal p(certs, workDir.path(), {});
    openWindow(p.port);
    window->setUserData(userDataFor(QStringLiteral("0815")));
    window->setLoggedIn(true);

    window->finishSession(WebDeskFinish::closeWindow);
    EXPECT_EQ(p.value("document"), TSessionDocuments::portalRequest(QStringLiteral("0815")));
    EXPECT_FALSE(window->isLoggedIn());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window was scheduled for deletion";
}

} // namespace
