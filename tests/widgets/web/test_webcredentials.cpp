// Credentials of trusted applications, form posts, tickets and signing requests.
#include "webscreenfixture.h"

#include "enginealone.h"
#include "heartbeat.h"
#include "recordingportal.h"
#include "tbrowserpage.h"
#include "tcredentialinterceptor.h"
#include "tdocumentholds.h"
#include "tformbridge.h"
#include "tframescheme.h"
#include "tnavigationrecord.h"
#include "trandomgen.h"
#include "ttabnavigations.h"
#include "tticketpool.h"
#include "webdeskevents.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineHistory>
#include <QWebEnginePage>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/random.h>

using namespace webtest;

namespace {

class WebCredentials : public WebScreenTest {
protected:
    // The ticket pool's waits, which some tests shorten, as the test found them.
    void TearDown() override {
        WebScreenTest::TearDown();
        TTicketPool::timings().deadlineMs = poolDeadline;
        TTicketPool::timings().lifeMs = poolLife;
        TTicketPool::timings().restMs = poolRest;
    }
    const int poolDeadline = TTicketPool::timings().deadlineMs;
    const int poolLife = TTicketPool::timings().lifeMs;
    const int poolRest = TTicketPool::timings().restMs;

    // One profile of the portal's application list.
    struct Profile {
        QStringList start;
        QStringList basis;
        QString applicationSession;
    };

    static QDomDocument applications(const QList<Profile>& profiles) {
        QString xml = "<applications>";
        for (const Profile& p : profiles) {
            xml += "<profile><start>";
            for (const QString& u : p.start)
                xml += "<urls>" + u.toHtmlEscaped() + "</urls>";
            xml += "</start><basis>";
            for (const QString& u : p.basis)
                xml += "<urls>" + u.toHtmlEscaped() + "</urls>";
            xml += "</basis>";
            if (!p.applicationSession.isEmpty())
                xml += "<sessionid><urls>" + p.applicationSession + "</urls></sessionid>";
            xml += "</profile>";
        }
        xml += "</applications>";
        QDomDocument doc;
        doc.setContent(xml);
        return doc;
    }

    void trust(const QList<Profile>& profiles) {
        QDomDocument doc = applications(profiles);
        ASSERT_EQ(screen->setTrustedApplications(doc.documentElement()), 1);
    }

    // Loads url in the current tab and returns the request that the server received for it. A
    // navigation that never arrives fails the test with what the screen's interceptors saw.
    Request load(const QString& url) {
        const QString path = QUrl(url).path();
        screen->navigateTo(url);
        // Now and then the engine drops a load that comes while the page before is still
        // finishing (an address over TLS after one on another host; the tab stays where it
        // was): asked once more then. A navigation the screen holds goes well within this.
        if (!waitForRequest(path, 5000) && control(0)->url().path() != path) {
            std::cout << "[ NOTE     ] the engine dropped the load of " << path.toStdString()
                      << "; asked again\n";
            screen->navigateTo(url);
        }
        if (waitForRequest(path))
            return app().requestsTo(path).last();
        ADD_FAILURE() << "no request arrived for " << path.toStdString() << "; "
                      << interceptorsSaw(path) << "; the tab shows "
                      << control(0)->url().toString().toStdString();
        return Request{};
    }

    // The main-frame requests that the tabs' interceptors handed to the screen so far.
    int mainFrameRequestsMade() {
        int made = 0;
        for (const TCredentialInterceptor* interceptor :
             screen->findChildren<TCredentialInterceptor*>())
            made += interceptor->trace().mainFrameRequests;
        return made;
    }

    // Whether addCredentials ran for path (the last request each tab's interceptor handed to
    // it) and how long it took.
    std::string interceptorsSaw(const QString& path) {
        std::string text;
        const auto interceptors = screen->findChildren<TCredentialInterceptor*>();
        for (const TCredentialInterceptor* interceptor : interceptors) {
            const TCredentialInterceptor::Trace trace = interceptor->trace();
            text += "addCredentials ran " + std::to_string(trace.requests) + " times in a tab";
            if (trace.requests > 0)
                text += ", last for " + trace.last.toString().toStdString() +
                        (trace.last.path() == path ? " (this one)" : " (another)") + " in " +
                        std::to_string(trace.lastMs) + " ms, longest " +
                        std::to_string(trace.longestMs) + " ms";
            text += "; ";
        }
        return interceptors.isEmpty() ? "no tab has an interceptor" : text;
    }

    // Submits the form of a page that posts to action; the POST that arrives there.
    Request submitForm(const QString& formPage, const QString& action) {
        if (!showForm(formPage + (formPage.contains('?') ? "&" : "?") +
                      "action=" + QUrl::toPercentEncoding(action)))
            return Request{};
        clickSubmit();
        const QString path = QUrl(action).path();
        if (!waitUntil([&] {
                for (const Request& r : app().requestsTo(path))
                    if (r.method == "POST")
                        return true;
                return false;
            }))
            return Request{};
        return app().requestsTo(path).last();
    }

    // Shows a form page under a title of its own, so that the page before it cannot be taken
    // for it.
    bool showForm(const QString& url) {
        const QString title = "form" + QString::number(++pageCounter);
        screen->navigateTo(url + "&title=" + title);
        return waitForTitle(0, title);
    }

    // The title arrives before the body is parsed: click once the document is there.
    void clickSubmit() {
        control(0)->page()->runJavaScript(
            "(function() { var go = function() { document.getElementById('s').click(); };"
            " if (document.readyState === 'loading')"
            " document.addEventListener('DOMContentLoaded', go); else go(); })()");
    }

    // Clicks the submit button with the mouse, at offset inside its box, until a request to path
    // arrives: the engine may drop a click that comes before the page is first drawn.
    bool mouseClickSubmit(QPoint offset, const QString& path) {
        for (int click = 0; click < 10; ++click) {
            if (!mouseClick(offset))
                return false;
            if (waitForRequest(path, 2000))
                return true;
        }
        return false;
    }

    // Clicks the submit button with the mouse, at offset inside its box; false when the button
    // is not on the page.
    bool mouseClick(QPoint offset) {
        QVariant box;
        const bool found = waitUntil([&] {
            // Shared with the callback, which may come after this attempt gave up on it.
            const auto answer = std::make_shared<QVariant>();
            control(0)->page()->runJavaScript(
                "(function() { var s = document.getElementById('s');"
                " if (!s) return null; var r = s.getBoundingClientRect();"
                " return [r.left, r.top]; })()",
                [answer](const QVariant& value) {
                    *answer = value.isNull() ? QVariant(0) : value;
                });
            if (!waitUntil([&] { return answer->isValid(); }))
                return false;
            box = *answer;
            return box.toList().size() == 2;
        });
        if (!found)
            return false;
        const QVariantList corner = box.toList();
        const QPoint at(qRound(corner[0].toDouble()) + offset.x(),
                        qRound(corner[1].toDouble()) + offset.y());
        QTest::mouseClick(control(0)->focusProxy(), Qt::LeftButton, {}, at);
        return true;
    }

    // A portal on loopback that records the tickets registered with it; its TLS handshakes
    // take handshakeDelay seconds.
    static nettest::Peer recordingPortal(const std::string& handshakeDelay) {
        const std::string certs = WebEnvironment::instance->certs;
        return nettest::Peer({"record", "--cert", certs + "/host.pem", "--key", certs + "/host.key",
                              "--handshake-delay", handshakeDelay});
    }

    // The start page shown and trusted, and session s1 of user u1, with tickets for localhost.
    void startSessionWithTickets() {
        startOn(page("start"));
        trust({{{url("/start/")}, {}, {}}});
        screen->setTicketHosts({"localhost"});
        screen->setUserData("u1", "s1", 1);
    }
    // The same with the portal on loopback at portalPort (TLS) to register the tickets with.
    void startSessionWithTickets(int portalPort) {
        startSessionWithTickets();
        screen->setServerInfo("127.0.0.1", portalPort, 1);
    }

    QString url(const QString& path, const QString& scheme = "http",
                const QString& host = "localhost") {
        return app().url(path, scheme, host);
    }
    QString fresh(const QString& dir, const QString& scheme = "http",
                  const QString& host = "localhost") {
        return page("t", scheme, host, dir);
    }
};

const QRegularExpression ticketForm("^[0-9A-F]{48}$");

// Whether a connection of this process's network to port is established: the ticket pool's
// registration with a portal on port is under way.
bool connectedTo(int port) {
    const auto all = connections();
    return std::any_of(all.begin(), all.end(),
                       [&](const Connection& c) { return c.remote == port && c.state == 1; });
}

// The parts of a multipart request as "name=value", a file's as "name=filename:size".
QStringList partsOf(const Request& request) {
    QStringList parts;
    for (const WebApp::Part& part : request.parts)
        parts.append(part.name + "=" +
                     (part.filename.isEmpty() ? part.value
                                              : part.filename + ":" + QString::number(part.size)));
    return parts;
}

TEST_F(WebCredentials, HeadersReachStartPagesAndTicketsReachBaseAddresses) {
    startOn(page("start"));
    trust({{{url("/start/"), url("/app/", "https"), url("/start/", "http", "127.0.0.1")},
            {url("/base/"), url("/base/", "http", "127.0.0.1")},
            {}}});
    screen->setTicketHosts({"localhost"});
    screen->setUserData("u1", "s1", 1);

    struct Row {
        const char* name;
        QString url;
        bool session;
        bool ticket;
    } rows[] = {
        {"start page", fresh("/start/"), true, true},
        {"start page in other letter case", fresh("/START/"), true, true},
        {"start page outside the ticket hosts", fresh("/start/", "http", "127.0.0.1"), true, false},
        {"start page over TLS", fresh("/app/", "https"), true, true},
        {"TLS application over plain http", fresh("/app/"), false, false},
        {"other address on a trusted host", fresh("/other/"), false, false},
        {"base address", fresh("/base/"), false, true},
        {"base address outside the ticket hosts", fresh("/base/", "http", "127.0.0.1"), false,
         false},
        {"base address outside the ticket hosts naming one in its query",
         fresh("/base/", "http", "127.0.0.1") + "&x=localhost", false, false},
        {"base address outside the ticket hosts naming one in its path",
         fresh("/base/localhost/", "http", "127.0.0.1"), false, false},
    };
    for (const Row& row : rows) {
        const Request r = load(row.url);
        ASSERT_FALSE(r.path.isEmpty()) << row.name;
        EXPECT_EQ(r.headers.value("x-veskor-sessionid"), row.session ? "s1" : "") << row.name;
        EXPECT_EQ(r.headers.value("x-veskor-userid"), row.session ? "u1" : "") << row.name;
        EXPECT_EQ(r.headers.value("x-veskor-ticket").contains(ticketForm), row.ticket) << row.name;
        EXPECT_EQ(r.headers.contains("x-veskor-ticket"), row.ticket) << row.name;
    }
    // Images of a start page's address are no navigation: no ticket is drawn for them.
    const QString image = "/start/image" + QString::number(++pageCounter);
    load(page("with image") + "&img=" + image);
    ASSERT_TRUE(waitForRequest(image));
    EXPECT_FALSE(app().requestsTo(image).last().headers.contains("x-veskor-sessionid"));

    // Logged off: nothing is added any more.
    screen->clearTrustedApplications();
    const Request after = load(fresh("/start/"));
    EXPECT_FALSE(after.headers.contains("x-veskor-sessionid"));
}

TEST_F(WebCredentials, TrustedApplicationTables) {
    QDomDocument doc = applications({
        {{url("/start/"), url("/Start/"), "not an address", "/relative", url("")}, {}, {}},
        {{"https://portal.example:8443/a"}, {"http://base.example/b/", "ftp:"}, "app"},
    });
    ASSERT_EQ(screen->setTrustedApplications(doc.documentElement()), 1);
    QMap<QString, QStringList> start, basis;
    screen->getTrustedApplications(start, basis);
    const QString key = "localhost:" + QString::number(app().port());
    EXPECT_EQ(start.value(key), (QStringList{"/start/", "/Start/", "/"}));
    EXPECT_EQ(start.value("portal.example:8443"), QStringList{"/a"});
    EXPECT_EQ(start.size(), 2);
    EXPECT_EQ(basis.value("base.example"), QStringList{"/b/"});
    EXPECT_EQ(basis.size(), 1);

    QDomDocument empty;
    empty.setContent(QString("<applications/>"));
    ASSERT_EQ(screen->setTrustedApplications(empty.documentElement()), 1);
    screen->getTrustedApplications(start, basis);
    EXPECT_TRUE(start.isEmpty());
    EXPECT_TRUE(basis.isEmpty());
}

TEST_F(WebCredentials, FormPostsToStartPagesCarryTheSession) {
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setUserData("u1", "s1", 1);

    struct Row {
        const char* name;
        QString formPage;
        QString action;
        QString body;
    } rows[] = {
        {"untrusted page posting to a start page", url("/form"), fresh("/start/"),
         "a=1&pxsessionid=s1&pxuserid=u1"},
        {"start page posting to a start page", url("/start/form"), fresh("/start/"),
         "a=1&pxsessionid=s1&pxuserid=u1"},
        {"start page posting elsewhere", url("/start/form"), fresh("/other/"), "a=1"},
        // A page's own field that a server could take for one of the session fields: the form
        // goes out as the page sends it, with nothing beside that field.
        {"untrusted page with a user id of its own", url("/form?field=pxuserid%3DATTACKER"),
         fresh("/start/"), "a=1&pxuserid=ATTACKER"},
        {"own user id in capitals", url("/form?field=PXUSERID%3DATTACKER"), fresh("/start/"),
         "a=1&PXUSERID=ATTACKER"},
        {"own user id with an encoded letter", url("/form?field=pxuser%2569d%3DATTACKER"),
         fresh("/start/"), "a=1&pxuser%2569d=ATTACKER"},
        {"own session id with an encoded letter", url("/form?field=%2570xsessionid%3Dmine"),
         fresh("/start/"), "a=1&%2570xsessionid=mine"},
        {"own field that only contains the name", url("/form?field=mypxuserid%3Dx"),
         fresh("/start/"), "a=1&mypxuserid=x&pxsessionid=s1&pxuserid=u1"},
        // The pressed button is a field of the form as well.
        {"named submit button", url("/form?button=go%3Dsave"), fresh("/start/"),
         "a=1&go=save&pxsessionid=s1&pxuserid=u1"},
        {"own session id carried by the submit button", url("/form?button=pxsessionid%3Dmine"),
         fresh("/start/"), "a=1&pxsessionid=mine"},
        // An image button gives where it was clicked, a click by script at 0, 0; the engine
        // sends the form posted elsewhere itself.
        {"named image button", url("/form?button=go%3Dsave&image=1"), fresh("/start/"),
         "a=1&go.x=0&go.y=0&pxsessionid=s1&pxuserid=u1"},
        {"image button without a name", url("/form?image=1"), fresh("/start/"),
         "a=1&x=0&y=0&pxsessionid=s1&pxuserid=u1"},
        {"named image button posting elsewhere", url("/start/form?button=go%3Dsave&image=1"),
         fresh("/other/"), "a=1&go.x=0&go.y=0"},
    };
    for (const Row& row : rows) {
        const Request r = submitForm(row.formPage, row.action);
        EXPECT_EQ(r.method, "POST") << row.name;
        EXPECT_EQ(r.body, row.body) << row.name;
        EXPECT_FALSE(r.headers.contains("x-veskor-sessionid")) << row.name;
    }
    // An image button clicked with the mouse: the point in the button that the engine sends
    // for a form posted elsewhere goes to a start page the same way.
    QStringList clicked;
    for (const QString& action : {fresh("/other/"), fresh("/start/")}) {
        ASSERT_TRUE(showForm(url("/start/form?button=go%3Dsave&image=1&action=") +
                             QUrl::toPercentEncoding(action)));
        ASSERT_TRUE(mouseClickSubmit(QPoint(7, 5), pathOf(action)));
        clicked << app().requestsTo(pathOf(action)).last().body;
    }
    EXPECT_TRUE(clicked[0].startsWith("a=1&go.x=") && clicked[0] != "a=1&go.x=0&go.y=0")
        << clicked[0].toStdString();
    EXPECT_EQ(clicked[1], clicked[0] + "&pxsessionid=s1&pxuserid=u1");

    // The same for the parts of multipart forms, also those that the page's "formdata"
    // listener adds: what the client looks at is what it sends.
    struct MultipartRow {
        const char* name;
        QString query;
        QStringList parts;
    } multipartRows[] = {
        {"own user id part",
         "field=pxuserid%3DATTACKER",
         {"a=1", "pxuserid=ATTACKER", "upload=f.txt:9"}},
        {"own session id part with an encoded letter",
         "field=%2570xsessionid%3Dmine",
         {"a=1", "%70xsessionid=mine", "upload=f.txt:9"}},
        {"listener adding a user id to every snapshot",
         "add=pxuserid%3DATTACKER",
         {"a=1", "upload=f.txt:9", "pxuserid=ATTACKER"}},
        {"listener adding both ids from the second snapshot on",
         "add=pxsessionid%3DATTACKER&add=pxuserid%3DATTACKER&skip=1",
         {"a=1", "upload=f.txt:9", "pxsessionid=s1", "pxuserid=u1"}},
    };
    for (const MultipartRow& row : multipartRows) {
        const Request r = submitForm(url("/form?enctype=multipart%2Fform-data&file=1&") + row.query,
                                     fresh("/start/"));
        EXPECT_EQ(partsOf(r), row.parts) << row.name;
        EXPECT_FALSE(r.headers.contains("x-veskor-sessionid")) << row.name;
    }
    // A multipart form keeps its parts, its file among them, and gets the two fields as parts.
    const QString multipartAction = fresh("/start/");
    ASSERT_TRUE(showForm(url("/start/form") + "?enctype=multipart%2Fform-data&file=1&action=" +
                         QUrl::toPercentEncoding(multipartAction)));
    clickSubmit();
    ASSERT_TRUE(waitForRequest(pathOf(multipartAction)));
    const Request multipart = app().requestsTo(pathOf(multipartAction)).last();
    EXPECT_TRUE(multipart.headers.value("content-type").startsWith("multipart/form-data"));
    for (const char* part :
         {"name=\"a\"\r\n\r\n1\r\n",
          "name=\"upload\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\nfile body\r\n",
          "name=\"pxsessionid\"\r\n\r\ns1\r\n", "name=\"pxuserid\"\r\n\r\nu1\r\n"})
        EXPECT_TRUE(multipart.body.contains(QString::fromLatin1(part)))
            << part << "\n"
            << multipart.body.toStdString();
    // A body that already names a session is left alone.
    const QString action = fresh("/start/");
    ASSERT_TRUE(showForm(url("/form") +
                         "?field=pxsessionid%3Dmine&action=" + QUrl::toPercentEncoding(action)));
    clickSubmit();
    ASSERT_TRUE(waitForRequest(QUrl(action).path()));
    EXPECT_EQ(app().requestsTo(QUrl(action).path()).last().body, "a=1&pxsessionid=mine");
}

// A file of 64 MiB to a start address arrives whole, and the window keeps answering while the
// file crosses to the screen: a slice at a time, the body growing with each, up to the load of
// the post. What the window does after that load is the engine's: it holds its GUI thread for a
// good part of a second to send a post this large (a plain view that posts the same form holds
// it longer still), and on a busy machine that is slow to map fresh memory, for seconds. So the
// bound covers the crossing and the load, and the whole upload's figures are only printed.
TEST_F(WebCredentials, LargeUploadArrivesWholeWhileTheWindowAnswers) {
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setUserData("u1", "s1", 1);
    const int size = 64 << 20;
    // The bytes that the form page puts into its file.
    QByteArray bytes(size, Qt::Uninitialized);
    for (quint32 i = 0; i < quint32(size); ++i)
        bytes[i] = char((i * 0x9E3779B1u) >> 24);
    const QString digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    bytes = QByteArray();

    const QString action = fresh("/start/");
    ASSERT_TRUE(showForm(url("/start/form") + "?enctype=multipart%2Fform-data&size=" +
                         QString::number(size) + "&action=" + QUrl::toPercentEncoding(action)));
    auto* bridge = control(0)->findChild<TFormBridge*>();
    ASSERT_NE(bridge, nullptr);
    Heartbeat crossing;
    Heartbeat whole;
    std::optional<bool> ended;
    const auto watch = QObject::connect(bridge, &TFormBridge::uploadEnded, [&](bool sent) {
        crossing.stop();
        ended = sent;
    });
    crossing.start();
    whole.start();
    clickSubmit();
    const bool arrived = waitForRequest(pathOf(action), 120000);
    whole.stop();
    QObject::disconnect(watch);
    std::cout << "[ FIGURES  ] crossing: largest gap " << crossing.largestGapMs() << " ms, held "
              << crossing.heldMs() << " ms; the whole upload: largest gap " << whole.largestGapMs()
              << " ms, held " << whole.heldMs() << " ms over " << whole.elapsedMs() << " ms\n";
    ASSERT_TRUE(ended.has_value()) << "the upload never ended";
    EXPECT_TRUE(*ended);
    EXPECT_LT(crossing.largestGapMs(), 1000) << "the window stood still";
    EXPECT_LT(crossing.heldMs(), 1000) << "the window was held in long pieces";
    ASSERT_TRUE(arrived);
    const Request r = app().requestsTo(pathOf(action)).last();
    EXPECT_EQ(partsOf(r), (QStringList{"a=1", "upload=big.bin:" + QString::number(size),
                                       "pxsessionid=s1", "pxuserid=u1"}));
    ASSERT_EQ(r.parts.size(), 4);
    EXPECT_EQ(r.parts[1].sha256, digest);
}

// A post that the screen took over ends with the logon it was taken for, its file still
// crossing: another user's logon, a logoff or a stop of its tab leaves it unsent, so that nothing
// of the first user reaches the application; a renewal of the same logon lets it go.
TEST_F(WebCredentials, AnUploadEndsWithItsLogon) {
    struct Row {
        const char* name;
        std::function<void()> between;
        bool sent;
    } rows[] = {
        {"another user's logon", [&] { screen->setUserData("u2", "s2", 1); }, false},
        {"a logoff", [&] { screen->clearUserData(); }, false},
        {"its tab stopped", [&] { screen->navigateStop(); }, false},
        {"the logon renewed", [&] { screen->setUserData("u1", "s1", 1); }, true},
    };
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    const int size = 48 << 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screen->setUserData("u1", "s1", 1);
        const QString action = fresh("/start/");
        ASSERT_TRUE(showForm(url("/start/form") + "?enctype=multipart%2Fform-data&size=" +
                             QString::number(size) + "&action=" + QUrl::toPercentEncoding(action)));
        auto* bridge = control(0)->findChild<TFormBridge*>();
        ASSERT_NE(bridge, nullptr);
        std::optional<bool> ended;
        const auto watch =
            QObject::connect(bridge, &TFormBridge::uploadEnded, [&](bool sent) { ended = sent; });
        clickSubmit();
        const bool taken = waitUntil([&] { return bridge->uploading(); }, 60000);
        if (taken)
            row.between();
        const bool over = waitUntil([&] { return ended.has_value(); }, 120000);
        QObject::disconnect(watch);
        ASSERT_TRUE(taken) << "the screen never took the post";
        ASSERT_TRUE(over) << "the upload never ended";
        EXPECT_EQ(*ended, row.sent);
        if (row.sent) {
            ASSERT_TRUE(waitForRequest(pathOf(action), 60000));
            const Request r = app().requestsTo(pathOf(action)).last();
            EXPECT_EQ(partsOf(r), (QStringList{"a=1", "upload=big.bin:" + QString::number(size),
                                               "pxsessionid=s1", "pxuserid=u1"}));
        } else {
            // Only a whole upload is ever sent.
            EXPECT_TRUE(app().requestsTo(pathOf(action)).isEmpty());
        }
    }
}

// A form larger than the client posts itself is not sent, and the user is told why.
TEST_F(WebCredentials, FormsTooLargeAreRefusedWithAMessage) {
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setUserData("u1", "s1", 1);
    struct Row {
        const char* name;
        QString query;
        QString small; // the same form with a field of one byte
    } rows[] = {
        {"file of 128 MiB and one byte", "enctype=multipart%2Fform-data&zeros=134217729",
         "enctype=multipart%2Fform-data&zeros=1"},
        {"text of 8 MiB and some", "text=8388609", "text=1"},
    };
    EngineAlone alone;
    for (const Row& row : rows) {
        // The "formdata" events that the engine alone gives the page for the same form, small,
        // answered with "204 No Content" so that the page stays to be asked.
        const QString nowhere = "/nowhere/" + QString::number(++pageCounter) + "/redirect";
        ASSERT_TRUE(alone.show(url("/form?") + row.small + "&field=status%3D204&action=" +
                               QUrl::toPercentEncoding(url(nowhere) + "?status=204")));
        alone.run("document.getElementById('s').click();");
        ASSERT_TRUE(waitForRequest(nowhere)) << row.name;
        const QVariant engineSnapshots = alone.evaluate("snapshots");
        ASSERT_TRUE(engineSnapshots.isValid()) << row.name;
        const qsizetype before = notifier.messages().size();
        const QString action = fresh("/start/");
        ASSERT_TRUE(
            showForm(url("/form?") + row.query + "&action=" + QUrl::toPercentEncoding(action)))
            << row.name;
        int navigations = 0;
        const auto counting = QObject::connect(control(0)->page(), &QWebEnginePage::loadStarted,
                                               [&] { ++navigations; });
        clickSubmit();
        ASSERT_TRUE(waitUntil([&] { return notifier.messages().size() == before + 1; }, 20000))
            << row.name;
        EXPECT_EQ(notifier.messages().last().caption, "Fehler: ") << row.name;
        EXPECT_EQ(notifier.messages().last().text,
                  "Das Formular wurde nicht gesendet: Es ist zu groß (höchstens 128 MB Dateien "
                  "und 8 MB Text).")
            << row.name;
        // As many as the engine alone gives (the submission's own entry list and the one that it
        // builds for the navigate event), and no other: a submission after the refusal would take
        // more at once, in the task that received the refusal. Asked twice, so that the refusal
        // has surely reached the page.
        QVariant snapshots;
        for (int ask = 0; ask < 2; ++ask) {
            snapshots.clear();
            control(0)->page()->runJavaScript("snapshots",
                                              [&](const QVariant& value) { snapshots = value; });
            ASSERT_TRUE(waitUntil([&] { return snapshots.isValid(); })) << row.name;
        }
        EXPECT_EQ(snapshots.toInt(), engineSnapshots.toInt()) << row.name;
        QObject::disconnect(counting);
        EXPECT_EQ(navigations, 0) << row.name;
        EXPECT_TRUE(app().requestsTo(pathOf(action)).isEmpty()) << row.name;
    }
}

// Every way a page or a server might take the session elsewhere: what the receiving end logs.
TEST_F(WebCredentials, CredentialsStayWithTheTrustedApplications) {
    const std::string certs = WebEnvironment::instance->certs;
    WebApp other(certs, WebEnvironment::instance->dir->path() + "/other.log");
    startOn(page("start"));
    trust({{{url("/start/"), url("/app/", "https")}, {url("/base/")}, {}}});
    screen->setTicketHosts({"localhost"});
    screen->setUserData("u1", "s1", 1);
    const auto encoded = [](const QString& u) { return QString(QUrl::toPercentEncoding(u)); };

    struct Row {
        const char* name;
        QString url;               // loaded in the tab
        bool click;                // then its form submitted
        WebApp* at;                // where the request of interest arrives
        QString path;              // its path
        QString body;              // its expected body; empty for a request that must carry nothing
        bool credentialed = false; // itself entitled to the session, which it carries
        QString never = {};        // a path that the other application must never see
    };
    const QString landing = "/landing" + QString::number(++pageCounter);
    const QString start = pathOf(fresh("/start/"));
    const QString startAgain = pathOf(fresh("/start/"));
    const QString aimed = "/aimed" + QString::number(++pageCounter);
    const QString redirected = "/start/redirect" + QString::number(++pageCounter);
    const QString framed = "/start/frame" + QString::number(++pageCounter);
    const QString imaged = "/start/image" + QString::number(++pageCounter);
    const Row rows[] = {
        {"302 from a start page to another port",
         url("/start/redirect?to=") + encoded(other.url(landing + "a")), false, &other,
         landing + "a", ""},
        {"307 of a form post to a start page, to another port",
         url("/start/form?title=f307&action=") +
             encoded(url(redirected + "/redirect?status=307&to=") +
                     encoded(other.url(landing + "b"))),
         true, &other, landing + "b", ""},
        {"https start page redirecting to http on the same host",
         url("/app/redirect?to=", "https") + encoded(url("/app" + landing + "c")), false, &app(),
         "/app" + landing + "c", ""},
        {"start page in a sub-frame of a start page redirected to another port",
         page("frame", "http", "localhost", "/start/") +
             "&frame=" + encoded(url(framed + "/redirect?to=") + encoded(other.url(landing + "d"))),
         false, &app(), framed + "/redirect", "", true, landing + "d"},
        {"untrusted page whose script submits to a start page",
         url("/p/spy?action=") + encoded(url(start)), false, &app(), start,
         "a=1&pxsessionid=s1&pxuserid=u1"},
        {"untrusted page aiming its form elsewhere in the submit handler",
         url("/p/spy?action=") + encoded(url(startAgain)) +
             "&retarget=" + encoded(other.url(aimed)),
         false, &other, aimed, "a=1"},
        {"base address with a ticket alone redirected to another port",
         url("/base/redirect?to=") + encoded(other.url(landing + "f")), false, &other,
         landing + "f", ""},
        {"image of a start address redirected to another port",
         page("image") +
             "&img=" + encoded(url(imaged + "/redirect?to=") + encoded(other.url(landing + "e"))),
         false, &other, landing + "e", ""},
    };
    for (const Row& row : rows) {
        screen->navigateTo(row.url);
        if (row.click) {
            ASSERT_TRUE(waitForTitle(0, "f307")) << row.name;
            clickSubmit();
        }
        ASSERT_TRUE(waitUntil([&] { return !row.at->requestsTo(row.path).isEmpty(); }, 20000))
            << row.name;
        const Request r = row.at->requestsTo(row.path).last();
        if (row.credentialed) {
            EXPECT_EQ(r.headers.value("x-veskor-sessionid"), "s1") << row.name;
        } else {
            for (auto it = r.headers.begin(); it != r.headers.end(); ++it)
                EXPECT_FALSE(it.key().startsWith("x-veskor"))
                    << row.name << ": " << it.key().toStdString();
        }
        EXPECT_FALSE(r.path.contains("pxsessionid")) << row.name;
        if (row.body.isEmpty()) {
            EXPECT_FALSE(r.body.contains("pxsessionid")) << row.name;
        } else {
            EXPECT_EQ(r.body, row.body) << row.name;
        }
    }
    // The base address itself got its ticket: only the hop to the other port went without.
    EXPECT_TRUE(app()
                    .requestsTo("/base/redirect")
                    .last()
                    .headers.value("x-veskor-ticket")
                    .contains(ticketForm));
    // A sub-frame's redirect stays stopped: the other application never saw it, not even
    // without credentials, by the time all later rows had run.
    for (const Row& row : rows)
        EXPECT_TRUE(row.never.isEmpty() || other.requestsTo(row.never).isEmpty()) << row.name;
    // The start page of the 307 got the fields: the case did what it claims.
    ASSERT_FALSE(app().requestsTo(redirected + "/redirect").isEmpty());
    EXPECT_TRUE(app()
                    .requestsTo(redirected + "/redirect")
                    .last()
                    .body.endsWith("pxsessionid=s1&pxuserid=u1"));
    // The https start page itself got the session: only the clear-text hop went without.
    EXPECT_EQ(app().requestsTo("/app/redirect").last().headers.value("x-veskor-sessionid"), "s1");
    // The form aimed elsewhere left the start page alone.
    EXPECT_TRUE(app().requestsTo(startAgain).isEmpty());
    // The spying script ran in both pages and found nothing, neither in the form nor in a change.
    const QList<Request> reports = app().requestsTo("/report");
    EXPECT_GE(reports.size(), 2);
    for (const Request& report : reports)
        EXPECT_TRUE(report.path.endsWith("found=")) << report.path.toStdString();
}

std::atomic<int> ticketsDrawn{0};

ssize_t countingSource(void* buffer, std::size_t length, unsigned int flags) {
    ++ticketsDrawn;
    return getrandom(buffer, length, flags);
}

// A page that is not a trusted application's own gets nothing for its frames, whatever they
// show: no session, no ticket drawn, no signing request. A trusted page's frames get what their
// addresses are entitled to, unless a frame of a page that is not trusted asks for them.
TEST_F(WebCredentials, FramesGetCredentialsOnlyInsideTrustedPages) {
    startOn(page("start"));
    trust({{{url("/start/")}, {url("/base/")}, {}}});
    screen->setTicketHosts({"localhost"});
    screen->setUserData("u1", "s1", 1);
    const RandomSource previous = setRandomSource(countingSource);
    const auto encoded = [](const QString& u) { return QString(QUrl::toPercentEncoding(u)); };

    struct Row {
        const char* name;
        bool trustedPage;
        const char* kind; // "frame" or "object"
        QString framed;   // the address framed
        int times;
        // The frames are held by a page of another host in a frame of the page.
        bool nested = false;
    } rows[] = {
        {"untrusted page framing a start page", false, "frame", "/start/", 1},
        {"untrusted page holding a start page as an object", false, "object", "/start/", 1},
        {"untrusted page framing five signing requests", false, "frame", "/base/", 5},
        {"start page framing a start page", true, "frame", "/start/", 1},
        {"start page holding a start page as an object", true, "object", "/start/", 1},
        {"start page framing a signing request", true, "frame", "/base/", 1},
        {"untrusted frame of a start page framing a start page", true, "frame", "/start/", 1, true},
    };
    for (const Row& row : rows) {
        const bool signing = QString(row.framed) == "/base/";
        QString holder =
            row.nested ? page("inner", "http", "127.0.0.1")
                       : page("framing", "http", "localhost", row.trustedPage ? "/start/" : "/p/");
        QStringList paths;
        for (int i = 0; i < row.times; ++i) {
            const QString framed = fresh(row.framed) + (signing ? "&guirequest=1" : "");
            holder += QString("&") + row.kind + "=" + encoded(framed);
            paths.append(pathOf(framed));
        }
        const QString top = row.nested ? page("framing", "http", "localhost", "/start/") +
                                             "&frame=" + encoded(holder)
                                       : holder;
        const bool entitled = row.trustedPage && !row.nested;
        const qsizetype signingBefore = recorder.withCode(WebDeskEvent::startGuiConnector).size();
        const int drawnBefore = ticketsDrawn;
        screen->navigateTo(top);
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(paths.begin(), paths.end(),
                               [&](const QString& p) { return !app().requestsTo(p).isEmpty(); });
        })) << row.name;
        // The signing requests are queued before the requests leave.
        QCoreApplication::processEvents();
        for (const QString& path : paths) {
            const Request r = app().requestsTo(path).last();
            const bool session = entitled && !signing;
            EXPECT_EQ(r.headers.value("x-veskor-sessionid"), session ? "s1" : "") << row.name;
            EXPECT_EQ(r.headers.value("x-veskor-userid"), session ? "u1" : "") << row.name;
            EXPECT_EQ(r.headers.value("x-veskor-ticket").contains(ticketForm), session) << row.name;
        }
        // The untrusted page itself is entitled to nothing either.
        if (!row.trustedPage) {
            EXPECT_EQ(ticketsDrawn, drawnBefore) << row.name;
        }
        EXPECT_EQ(recorder.withCode(WebDeskEvent::startGuiConnector).size() - signingBefore,
                  entitled && signing ? row.times : 0)
            << row.name;
    }
    setRandomSource(previous);
}

// A frame whose document has no origin of its own (a sandboxed frame, a data: or sandboxed
// srcdoc document) sends requests that do not say who sent them: inside a start page it gets
// nothing wherever it goes, neither at a start address nor at a base address that asks for a
// signature. A frame of the start page's own origin that goes the same way keeps what the
// addresses are entitled to.
TEST_F(WebCredentials, FramesWithoutAnOriginOfTheirOwnGetNothing) {
    startOn(page("start"));
    trust({{{url("/start/")}, {url("/base/")}, {}}});
    screen->setTicketHosts({"localhost"});
    screen->setUserData("u1", "s1", 1);
    const RandomSource previous = setRandomSource(countingSource);
    const auto encoded = [](const QString& u) { return QString(QUrl::toPercentEncoding(u)); };
    const auto outside = [&](const QString& query) {
        return encoded(page("outside", "http", "127.0.0.1") + "&" + query);
    };

    struct Row {
        const char* name;
        QString sandbox; // of the page's frames
        // The query that gives the start page a child that goes to target.
        std::function<QString(const QString& target)> child;
        bool entitled;
    } rows[] = {
        {"sandboxed outside page going to the address", "allow-scripts",
         [&](const QString& t) { return "frame=" + outside("go=" + encoded(t)); }, false},
        {"sandboxed srcdoc document going to the address", "",
         [&](const QString& t) { return "srcdoc=" + encoded(t); }, false},
        {"data: document going to the address", "",
         [&](const QString& t) { return "data=" + encoded(t); }, false},
        {"sandboxed outside page submitting a GET form to the address", "allow-scripts allow-forms",
         [&](const QString& t) { return "frame=" + outside("getform=" + encoded(t)); }, false},
        // Last: a frame that goes while its page loads counts as a redirect, which the screen
        // judges by what the tab's frames carried before (this one's carries the session).
        {"frame of the page's own origin going to the address", "",
         [&](const QString& t) { return "frame=" + encoded(page("own") + "&go=" + encoded(t)); },
         true},
    };
    // The signing requests first: they carry nothing, whatever the screen decides.
    for (const bool signing : {true, false}) {
        SCOPED_TRACE(signing ? "at a base address asking for a signature" : "at a start address");
        for (const Row& row : rows) {
            if (qEnvironmentVariableIsSet("ONLYROW") &&
                row.name != qgetenv("ONLYROW").toStdString())
                continue;
            if (qEnvironmentVariableIsSet("ONLYROW") &&
                row.name != qgetenv("ONLYROW").toStdString())
                continue;
            const QString target = signing ? fresh("/base/") + "&guirequest=1" : fresh("/start/");
            QString holder =
                page("holder", "http", "localhost", "/start/") + "&" + row.child(target);
            if (!row.sandbox.isEmpty())
                holder += "&sandbox=" + encoded(row.sandbox);
            const qsizetype signingBefore =
                recorder.withCode(WebDeskEvent::startGuiConnector).size();
            const int drawnBefore = ticketsDrawn;
            screen->navigateTo(holder);
            ASSERT_TRUE(waitForRequest(pathOf(target))) << row.name;
            // The signing requests are queued before the requests leave.
            QCoreApplication::processEvents();
            const Request r = app().requestsTo(pathOf(target)).last();
            const bool session = row.entitled && !signing;
            EXPECT_EQ(r.headers.value("x-veskor-sessionid"), QString(session ? "s1" : ""))
                << row.name;
            EXPECT_EQ(r.headers.value("x-veskor-userid"), QString(session ? "u1" : "")) << row.name;
            EXPECT_EQ(r.headers.value("x-veskor-ticket").contains(ticketForm), session) << row.name;
            // The start page that holds the frame draws one itself.
            EXPECT_EQ(ticketsDrawn - drawnBefore, session ? 2 : 1) << row.name;
            EXPECT_EQ(recorder.withCode(WebDeskEvent::startGuiConnector).size() - signingBefore,
                      row.entitled && signing ? 1 : 0)
                << row.name;
        }
    }
    setRandomSource(previous);
}

// A page that goes back to a start page and opens frames in the same task: the history names
// the start page at once, but the frames are still the leaving page's, which is not trusted.
TEST_F(WebCredentials, FramesOfAPageGoingBackToAStartPageGetNothing) {
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setTicketHosts({"localhost"});
    screen->setUserData("u1", "s1", 1);
    const auto encoded = [](const QString& u) { return QString(QUrl::toPercentEncoding(u)); };
    const Request trusted = load(page("trusted", "http", "localhost", "/start/"));
    ASSERT_EQ(trusted.headers.value("x-veskor-sessionid"), "s1");
    ASSERT_TRUE(waitForTitle(0, "trusted"));

    QStringList framed;
    QString leaving = page("leaving", "http", "localhost");
    for (int i = 0; i < 6; ++i) {
        const QString frame = fresh("/start/");
        framed.append(pathOf(frame));
        leaving += "&backframe=" + encoded(frame);
    }
    screen->navigateTo(leaving);
    QWebEngineHistory* history = control(0)->history();
    ASSERT_TRUE(waitUntil(
        [&] {
            return history->count() == 3 && history->currentItemIndex() == 1 &&
                   control(0)->title() == "trusted";
        },
        20000));
    // A frame's request went out before the page was left or never: a page loaded afterwards
    // marks the end.
    load(fresh("/p/"));
    int arrived = 0;
    for (const QString& path : framed) {
        const QList<Request> requests = app().requestsTo(path);
        if (requests.isEmpty())
            continue;
        ++arrived;
        EXPECT_FALSE(requests.last().headers.contains("x-veskor-sessionid")) << path.toStdString();
        EXPECT_FALSE(requests.last().headers.contains("x-veskor-ticket")) << path.toStdString();
    }
    EXPECT_GT(arrived, 0) << "no frame went out while the page went back";
}

// An outside page on a trusted application's host that keeps opening start-address frames while
// the tab goes to a slow start page: the engine names the start page as the tab's address at
// once, but until it arrives the frames are still the outside page's.
TEST_F(WebCredentials, FramesOfAPageBeingLeftForAStartPageGetNothing) {
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setTicketHosts({"localhost"});
    screen->setUserData("u1", "s1", 1);
    const auto encoded = [](const QString& u) { return QString(QUrl::toPercentEncoding(u)); };
    const QString frame = fresh("/start/");
    screen->navigateTo(page("leaving", "http", "localhost") + "&frames=" + encoded(frame));
    ASSERT_TRUE(waitForTitle(0, "leaving"));
    ASSERT_TRUE(waitForRequest(pathOf(frame)));
    const qsizetype before = app().requestsTo(pathOf(frame)).size();

    const QString slow = page("arrived", "http", "localhost", "/start/") + "&wait=2";
    screen->navigateTo(slow);
    ASSERT_TRUE(waitForTitle(0, "arrived"));
    EXPECT_EQ(app().requestsTo(pathOf(slow)).last().headers.value("x-veskor-sessionid"), "s1");
    const QList<Request> framed = app().requestsTo(pathOf(frame));
    EXPECT_GT(framed.size(), before) << "no frame went out while the start page was on its way";
    const auto carrying = std::count_if(framed.begin(), framed.end(), [](const Request& r) {
        return r.headers.contains("x-veskor-sessionid") || r.headers.contains("x-veskor-ticket");
    });
    EXPECT_EQ(carrying, 0) << "of " << framed.size() << " frames";
}

// An application's own session id is its alone: the start page gets the logon's whatever came
// before.
TEST_F(WebCredentials, ApplicationSessionIdGoesToItsApplicationOnly) {
    startOn(page("start"));
    // Keys are host and port: the application lives on another host name than the portal.
    trust({{{url("/start/")}, {}, {}},
           {{url("/appstart/", "http", "127.0.0.1")},
            {url("/appbase/", "http", "127.0.0.1")},
            "appsession"}});
    screen->setUserData("u1", "s1", 1);
    EXPECT_EQ(load(fresh("/start/")).headers.value("x-veskor-sessionid"), "s1");
    EXPECT_EQ(load(fresh("/appstart/", "http", "127.0.0.1")).headers.value("x-veskor-sessionid"),
              "appsession");
    load(fresh("/appbase/", "http", "127.0.0.1"));
    EXPECT_EQ(load(fresh("/start/")).headers.value("x-veskor-sessionid"), "s1");
    screen->setUserData("u1", "s2", 1);
    EXPECT_EQ(load(fresh("/start/")).headers.value("x-veskor-sessionid"), "s2");
}

TEST_F(WebCredentials, SigningRequestsFromBaseAddresses) {
    startOn(page("start"));
    trust({{{}, {url("/base/")}, {}}});

    // Logged on with the card: the window gets 1514 and the parole.
    screen->setUserData("u1", "s1", 1);
    screen->navigateTo(fresh("/base/") + "&GuiRequest=1");
    ASSERT_TRUE(
        waitUntil([&] { return recorder.withCode(WebDeskEvent::startGuiConnector).size() == 1; }));
    std::string id;
    ASSERT_EQ(screen->getGuiRequestId(id), 1);
    EXPECT_EQ(id, "s1_u1");
    EXPECT_TRUE(notifier.messages().isEmpty());

    // In a form body.
    const QString action = fresh("/base/");
    const QString form =
        url("/form") + "?field=guirequest%3D1&action=" + QUrl::toPercentEncoding(action);
    ASSERT_TRUE(showForm(form));
    clickSubmit();
    ASSERT_TRUE(
        waitUntil([&] { return recorder.withCode(WebDeskEvent::startGuiConnector).size() == 2; }));
    // In the address of a post it asks for nothing: a post's request is its body.
    const Request addressed = submitForm(url("/form"), fresh("/base/") + "&guirequest=1");
    EXPECT_EQ(addressed.method, "POST");
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.withCode(WebDeskEvent::startGuiConnector).size(), 2);

    // Outside the base addresses nothing happens.
    load(fresh("/other/") + "&guirequest=1");
    ASSERT_TRUE(waitForTitle(0, "t"));

    // Logged on otherwise: the box, and the page loads all the same.
    screen->setUserData("u1", "s1", 2);
    const QString refused = page("refused", "http", "localhost", "/base/") + "&guirequest=1";
    screen->navigateTo(refused);
    ASSERT_TRUE(waitForTitle(0, "refused"));
    ASSERT_TRUE(waitUntil([&] { return notifier.messages().size() == 1; }));
    EXPECT_EQ(notifier.messages()[0].caption, "Fehler: ");
    EXPECT_EQ(notifier.messages()[0].text,
              "Signieren ist nur unter verwendung einer Chipkarte möglich");
    EXPECT_EQ(recorder.withCode(WebDeskEvent::startGuiConnector).size(), 2);
}

ssize_t failingSource(void*, std::size_t, unsigned int) {
    errno = EIO;
    return -1;
}

TEST_F(WebCredentials, NoTicketLeavesTheNavigationUnchanged) {
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setUserData("u1", "s1", 1);
    RandomSource previous = setRandomSource(failingSource);
    QString ticket = "old";
    EXPECT_EQ(screen->createTicket(ticket), 0);
    EXPECT_TRUE(ticket.isEmpty());
    const Request r = load(fresh("/start/"));
    setRandomSource(previous);
    ASSERT_FALSE(r.path.isEmpty());
    EXPECT_FALSE(r.headers.contains("x-veskor-sessionid"));
}

TEST_F(WebCredentials, RegisterticketBytesAsTheServerReceivesThem) {
    const std::string certs = WebEnvironment::instance->certs;
    nettest::SServer portal({"-cert", certs + "/host.pem", "-key", certs + "/host.key"});
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setTicketHosts({"localhost"});
    screen->setServerInfo("localhost", portal.port(), 1);
    screen->setUserData("u<1&", "s1", 1);

    const Request r = load(fresh("/start/"));
    const std::string ticket = r.headers.value("x-veskor-ticket").toStdString();
    ASSERT_EQ(ticket.size(), 48u);
    const std::string body =
        "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
        "<userid>u&lt;1&amp;</userid><sessionid>s1</sessionid><ticket>" +
        ticket + "</ticket></response>";
    const std::string request =
        "POST registerticket HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
        "\r\nContent-type: text/xml\r\n\r\n" + body;
    ASSERT_TRUE(portal.process().waitForOutput("</response>", 10000)) << portal.process().output();
    EXPECT_NE(portal.process().output().find(request), std::string::npos)
        << portal.process().output();
}

// Whatever the portal does, the navigation goes through and the window keeps answering: the
// portal is asked on a thread of its own. The first page of a session waits for its ticket,
// without holding the window, as long as one registration may take (1.5 s), and goes without
// one when the portal failed; a failed registration leaves the portal alone for a while.
TEST_F(WebCredentials, PortalThatStallsOrRefusesNeitherStopsNorFreezesTheNavigation) {
    nettest::Listener mute; // accepts TCP (the kernel does) and never says a word of TLS
    nettest::ClosedPort closed;
    nettest::Peer slow = recordingPortal("0.7");
    startSessionWithTickets();

    struct Row {
        const char* name;
        int port;
        int mode;
        bool registers;
    };
    const Row rows[] = {
        {"portal that accepts TCP and never answers TLS", mute.port(), 1, false},
        {"portal whose port is closed", closed.port(), 0, false},
        {"portal that answers slowly but correctly", slow.port(), 1, true},
    };
    // Deadline and a margin for a busy machine; a portal that held the window would take 30 s.
    const qint64 bound = 1500 + 1500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screen->setServerInfo("127.0.0.1", row.port, row.mode);
        Heartbeat heartbeat;
        heartbeat.start();
        const Request r = load(fresh("/start/"));
        heartbeat.stop();
        ASSERT_FALSE(r.path.isEmpty());
        EXPECT_EQ(r.headers.value("x-veskor-sessionid"), "s1");
        const QString ticket = r.headers.value("x-veskor-ticket");
        EXPECT_EQ(ticket.contains(ticketForm), row.registers);
        EXPECT_EQ(r.headers.contains("x-veskor-ticket"), row.registers);
        EXPECT_LT(heartbeat.largestGapMs(), bound);
        if (row.registers) {
            // The portal began its handshake before the request could leave the client, and got
            // the ticket of the request.
            ASSERT_TRUE(slow.process().waitForOutput("RECEIVED ", 10000));
            const std::string out = slow.process().output();
            const std::size_t handshake = out.find("HANDSHAKE ");
            ASSERT_NE(handshake, std::string::npos);
            EXPECT_LT(std::stod(out.substr(handshake + 10)), r.at);
            const std::size_t received = out.find("RECEIVED ");
            const std::string hex = out.substr(out.find(' ', received + 9) + 1);
            const QByteArray message =
                QByteArray::fromHex(QByteArray::fromStdString(hex.substr(0, hex.find(' '))));
            EXPECT_EQ(message.toStdString(),
                      TSessionCredentials::registerTicketMessage("u1", "s1", ticket.toStdString()));
            continue;
        }
        // Failed a moment ago: the next navigation leaves the portal alone.
        Heartbeat again;
        again.start();
        const Request next = load(fresh("/start/"));
        again.stop();
        EXPECT_FALSE(next.path.isEmpty());
        EXPECT_LT(again.largestGapMs(), bound);
        if (row.port == mute.port()) {
            const int first = mute.accept(0);
            EXPECT_GE(first, 0);
            EXPECT_EQ(mute.accept(0), -1) << "the portal was asked again in its quiet time";
            ::close(first);
        }
    }
}

using portaltest::monotonicNow;
using portaltest::registered;
using portaltest::Registered;

// Whether each ticket that the requests carried reached the portal, for the session, before the
// request reached the application, and went out once; the first fault found, or nothing. The
// client reads no answer, so the peer notes a registration only once it has been scheduled after
// the client closed: a registration counts as before the request within that margin, far below
// what a registration that came after the request would show with a portal that answers late.
std::string ticketsKnownBeforeUse(const QList<Request>& requests, nettest::Peer& portal,
                                  const QString& sessionid, QSet<QString>& seen) {
    // Both as the kernel stamped them on receipt, however late either peer read them.
    const double margin = 0.01;
    QStringList tickets;
    for (const Request& r : requests)
        if (r.headers.contains("x-veskor-ticket"))
            tickets.append(r.headers.value("x-veskor-ticket"));
    const auto noted = [&](const std::vector<Registered>& all, const QString& ticket) {
        return std::find_if(all.begin(), all.end(),
                            [&](const Registered& g) { return g.ticket == ticket; });
    };
    std::vector<Registered> all;
    waitUntil([&] {
        all = registered(portal);
        return std::all_of(tickets.begin(), tickets.end(),
                           [&](const QString& t) { return noted(all, t) != all.end(); });
    });
    for (const Request& r : requests) {
        const QString ticket = r.headers.value("x-veskor-ticket");
        if (ticket.isEmpty())
            continue;
        if (seen.contains(ticket))
            return "ticket sent twice: " + ticket.toStdString();
        seen.insert(ticket);
        const auto at = noted(all, ticket);
        if (at == all.end())
            return "ticket the portal never had: " + ticket.toStdString();
        if (at->userid != "u1" || at->sessionid != sessionid)
            return "ticket of session " + at->sessionid.toStdString() + " in a request of " +
                   sessionid.toStdString();
        if (at->arrived >= r.arrived + margin)
            return "ticket reached the portal " + std::to_string(at->arrived - r.arrived) +
                   " s after its request reached the application";
    }
    return {};
}

// Tickets are registered before the requests that carry them, each goes out once, and a new
// session's requests never carry one of the session before. A page waits for a ticket of its
// own, and so does each frame of a trusted page, every time the page is shown.
TEST_F(WebCredentials, TicketsReachThePortalBeforeTheRequestsThatCarryThem) {
    // Every request here is to carry its ticket, the page's six frames' registrations one after
    // the other: on a loaded machine they can take longer than the client's usual bound, after
    // which a request rightly goes without; the bound has cases of its own.
    TTicketPool::timings().deadlineMs = 5000;
    nettest::Peer portal = recordingPortal("0.2");
    startSessionWithTickets(portal.port());

    struct Row {
        const char* name;
        QString sessionid; // empty: logged off
        int frames;
    } rows[] = {
        {"first page of the session", "s1", 0},
        {"trusted page with six credentialed frames", "s1", 6},
        {"the same page again", "s1", 6},
        {"and once more", "s1", 6},
        {"first page of a new session", "s2", 0},
        {"logged off", "", 0},
    };
    QSet<QString> seen;
    QString session = "s1";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sessionid.isEmpty())
            screen->clearUserData();
        else if (row.sessionid != session)
            screen->setUserData("u1", row.sessionid, 1);
        session = row.sessionid;
        QStringList paths{pathOf(fresh("/start/"))};
        QString top = page("framing", "http", "localhost", "/start/");
        for (int i = 0; i < row.frames; ++i) {
            const QString framed = fresh("/start/");
            top += "&frame=" + QUrl::toPercentEncoding(framed);
            paths.append(pathOf(framed));
        }
        if (row.frames > 0)
            paths[0] = pathOf(top);
        screen->navigateTo(row.frames > 0 ? top : app().url(paths[0] + "?title=t"));
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(paths.begin(), paths.end(),
                               [&](const QString& p) { return !app().requestsTo(p).isEmpty(); });
        }));
        QList<Request> requests;
        for (const QString& path : paths)
            requests.append(app().requestsTo(path).last());
        for (int i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].headers.contains("x-veskor-ticket"), !row.sessionid.isEmpty())
                << requests[i].path.toStdString();
        }
        EXPECT_EQ(ticketsKnownBeforeUse(requests, portal, row.sessionid, seen), "");
    }
}

// A portal that answers late and an outside page that sends its window to a start address every
// 20 ms, each navigation cancelling the one before: every one of them is entitled to a ticket and
// waits for its own, yet the window keeps answering, the portal is asked only for the navigation
// still wanted (one registration at a time, none for those dropped before theirs began), and
// whatever reaches the application carries a ticket the portal had before. The registrations stay
// within the requests and the reserve, with a portal that answers at once too, and once the page
// stops, its last navigation arrives with its ticket.
TEST_F(WebCredentials, RestlessPageAndSlowPortalDoNotHoldTheWindow) {
    // The page's hops. The engine refuses a frame's navigations beyond 200 in 10 s (the page's
    // own and those made again for their tickets count alike): the page stays below that, so
    // that its last hop, and the navigation after it, are never refused.
    const int hops = 90;
    // Every request here is to carry its ticket: on a loaded machine a registration at the test
    // portal can take longer than the client's usual bound, after which a navigation rightly
    // goes without; the bound has cases of its own.
    TTicketPool::timings().deadlineMs = 5000;
    bool firstRow = true;
    for (const std::string delay : {"0.4", "0"}) {
        SCOPED_TRACE("portal answering in " + delay + " s");
        // A screen of its own for each row, so that the engine counts no navigation of the
        // row before. Shown: the window is, and the engine slows the timers of a hidden page.
        if (!std::exchange(firstRow, false)) {
            screen.reset();
            SetUp();
            screen->show();
        }
        nettest::Peer portal = recordingPortal(delay);
        startSessionWithTickets(portal.port());
        const int madeBefore = mainFrameRequestsMade();

        // The start address answers late, so that no navigation to it commits while the page
        // hops.
        const QString start = fresh("/start/") + "&wait=0.3";
        screen->navigateTo(page("restless", "http", "127.0.0.1"));
        ASSERT_TRUE(waitForTitle(0, "restless"));
        const QUrl lastHop(start + "&n=" + QString::number(hops - 1));
        // When the screen decided the page's last hop, on the portal's clock.
        double to = 0;
        int decided = 0;
        const QMetaObject::Connection watch =
            QObject::connect(control(0)->findChild<TDocumentHolds*>(), &TDocumentHolds::holdAsked,
                             [&](int, const QString& address, bool, int&) {
                                 const QUrl url(address);
                                 if (url.path() != pathOf(start))
                                     return;
                                 ++decided;
                                 if (url == lastHop)
                                     to = monotonicNow();
                             });
        PageEvents events(static_cast<TBrowserPage*>(control(0)->page()));
        const double from = monotonicNow();
        Heartbeat heartbeat;
        heartbeat.start();
        control(0)->page()->runJavaScript(
            "(function() { var target = " + QJsonDocument(QJsonArray{start}).toJson() +
            "[0]; var n = 0; var hopping = setInterval(function() {"
            " location.href = target + '&n=' + n; if (++n >= " +
            QString::number(hops) + ") clearInterval(hopping); }, 20); })()");
        const bool hopped = waitUntil([&] { return to > 0; }, 60000);
        heartbeat.stop();
        QObject::disconnect(watch);
        ASSERT_TRUE(hopped) << "the screen decided " << decided << " of the page's " << hops
                            << " hops; the page went through:\n  " << events.text();
        // Once the page has stopped, its last hop goes, with its ticket, and is shown once the
        // application has answered it: nothing of the page's is under way any more.
        ASSERT_TRUE(waitUntil([&] {
            return control(0)->url() == lastHop && control(0)->title() == "t" &&
                   !control(0)->page()->isLoading();
        })) << "the page's last hop is not shown; the page went through:\n  "
            << events.text();
        // Its document is the start page's, which no navigation of the page before counts
        // against.
        const QString last = fresh("/start/");
        control(0)->page()->runJavaScript(
            "location.href = " + QJsonDocument(QJsonArray{last}).toJson() + "[0];");
        ASSERT_TRUE(waitForRequest(pathOf(last), 10000)) << interceptorsSaw(pathOf(last));
        ASSERT_TRUE(portalCaughtUp(portal, 1));

        EXPECT_LE(heartbeat.heldMs(), heartbeat.elapsedMs() / 5)
            << "largest gap " << heartbeat.largestGapMs() << " ms";
        const auto all = registered(portal);
        const auto during = std::count_if(
            all.begin(), all.end(), [&](const Registered& g) { return g.at > from && g.at < to; });
        const QList<Request> requests = app().requestsTo(pathOf(start));
        std::cout << "[ FIGURES  ] " << during << " registrations in " << (to - from) << " s of "
                  << hops << " hops, " << requests.size() << " requests\n";
        // The client's requests: the engine may still cancel one on its way out once the next
        // navigation is under way, after the screen gave it its ticket.
        const int made = mainFrameRequestsMade() - madeBefore;
        std::cout << "[ FIGURES  ] " << made << " main-frame requests made\n";
        EXPECT_LE(std::size_t(all.size()), std::size_t(made + TTicketPool::reserve));
        // The page's navigations are asked for while it hops, whatever the portal's pace.
        EXPECT_GE(during, 2);
        // One at a time, each at least the portal's 0.4 s: a queue of the dropped would not end.
        // A portal that answers at once sets no such pace: there the bound above holds it.
        if (delay != "0") {
            EXPECT_LE(during, (to - from) / 0.4 + 2);
        }
        // The tickets the portal got for navigations dropped meanwhile serve the later ones.
        EXPECT_FALSE(requests.isEmpty()) << "no navigation of the page reached the application";
        const auto without = std::count_if(requests.begin(), requests.end(), [](const Request& r) {
            return !r.headers.contains("x-veskor-ticket");
        });
        std::cout << "[ FIGURES  ] " << without << " of them without a ticket\n";
        // Each waits for its own, or takes one that a dropped navigation left: the page stays
        // far below the reserve's 32 registrations that no request carried.
        EXPECT_EQ(without, 0) << "a navigation without its ticket";
        const Request lastRequest = app().requestsTo(pathOf(last)).last();
        EXPECT_TRUE(lastRequest.headers.contains("x-veskor-ticket"))
            << "the last navigation without its ticket";
        QSet<QString> seen;
        EXPECT_EQ(ticketsKnownBeforeUse(requests + QList<Request>{lastRequest}, portal, "s1", seen),
                  "");
    }
}

// No ticket goes out much older than its life, since the portal may forget old ones: tickets
// that navigations left unused expire, and every page after a pause waits for a fresh one of its
// own.
TEST_F(WebCredentials, TicketsUnusedTooLongAreReplaced) {
    TTicketPool::timings().lifeMs = 1000;
    nettest::Peer portal = recordingPortal("0");
    startSessionWithTickets(portal.port());
    // A page whose frames each wait for a ticket of their own.
    QString top = page("framing", "http", "localhost", "/start/");
    for (int i = 0; i < 3; ++i)
        top += "&frame=" + QUrl::toPercentEncoding(fresh("/start/"));
    screen->navigateTo(top);
    ASSERT_TRUE(waitUntil([&] { return registered(portal).size() >= 4; }));
    // Those would be far older than their life by now.
    waitUntil([] { return false; }, 2500);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const double asked = monotonicNow();
        const Request r = load(fresh("/start/"));
        const QString ticket = r.headers.value("x-veskor-ticket");
        ASSERT_FALSE(ticket.isEmpty()) << "a page without a ticket";
        const auto all = registered(portal);
        const auto at = std::find_if(all.begin(), all.end(),
                                     [&](const Registered& g) { return g.ticket == ticket; });
        ASSERT_NE(at, all.end());
        // Its age when the page was asked for, not when the request arrived: the way from the
        // screen to the application takes what a busy machine gives it.
        EXPECT_LT(asked - at->at, 1.0 + 0.3);
    }
}

// A ticket registered for a request goes with it only within its life, counted from its
// registration, also where the request waited for it: with a life that ends as the portal has
// the ticket, the screen's held load and a frame's request that waited in the client's scheme go
// without the ticket registered for them. (The way from the portal to the application takes a few
// milliseconds only.)
TEST_F(WebCredentials, ATicketPastItsLifeStaysBehindWhereverItWaited) {
    nettest::Peer portal = recordingPortal("0");
    startSessionWithTickets(portal.port());
    TTicketPool::timings().lifeMs = 0;
    const QString frame = fresh("/start/");
    const QString top = fresh("/start/") + "&frame=" + QUrl::toPercentEncoding(frame);
    screen->navigateTo(top);
    for (const QString& to : {top, frame}) {
        SCOPED_TRACE(to.toStdString());
        ASSERT_TRUE(waitForRequest(pathOf(to)));
        const Request r = app().requestsTo(pathOf(to)).first();
        EXPECT_EQ(r.headers.value("x-veskor-ticket"), "");
        EXPECT_EQ(r.headers.value("x-veskor-sessionid"), "s1");
    }
    // Each waited for one of its own.
    EXPECT_TRUE(waitUntil([&] { return registered(portal).size() >= 2; }));
}

// A frame's request sent back out of the client's scheme whose way back never reaches its tab (its
// frame went, or the engine dropped it) gives its ticket back by itself, two seconds after it was
// sent back and not before, and the ticket stays with no later request to that address. Here a
// plain view of the screen's profile follows the scheme's address, so that no tab sees the way
// back.
TEST_F(WebCredentials, ADetouredFramesTicketWhoseWayBackNeverCameIsLeft) {
    startSessionWithTickets();
    TTabNavigations navigations;
    QElapsedTimer clock;
    QStringList left;
    qint64 leftAt = -1;
    QObject::connect(&navigations, &TTabNavigations::recordLeft,
                     [&](quint64, const QString& ticket) {
                         left.append(ticket);
                         leftAt = clock.elapsed();
                     });
    const QString back = fresh("/start/");
    TNavigationRecord lent;
    lent.url = QUrl(back);
    lent.sessionid = "s1";
    lent.ticket = "T";
    lent.fresh = QDeadlineTimer(60000);
    const int frame = navigations.waitFrame(lent, QString(), 1500, true);
    EngineAlone view;
    clock.start();
    ASSERT_TRUE(view.show(navigations.detour(frame).toString()));
    ASSERT_TRUE(waitForRequest(pathOf(back))) << "the job was never sent back";
    // A return bound of the frame's stale bound (ten seconds) would show here.
    ASSERT_TRUE(waitUntil([&] { return !left.isEmpty(); }, 8000));
    EXPECT_GE(leftAt, 2000);
    EXPECT_EQ(left, QStringList{"T"});
    EXPECT_FALSE(navigations.takeReturn(QUrl(back)));
    EXPECT_FALSE(navigations.framesWait());
}

TEST_F(WebCredentials, UnreachablePortalStillLetsTheNavigationThrough) {
    nettest::ClosedPort closed;
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setServerInfo("127.0.0.1", closed.port(), 0);
    screen->setUserData("u1", "s1", 1);
    const Request r = load(fresh("/start/"));
    ASSERT_FALSE(r.path.isEmpty());
    EXPECT_EQ(r.headers.value("x-veskor-sessionid"), "s1");
}

// A portal page with frames of two applications that have session ids of their own, alternating:
// on every visit each carries a ticket registered for its own application's session, once.
TEST_F(WebCredentials, FramesOfApplicationsWithSessionsOfTheirOwnCarryTheirTickets) {
    nettest::Peer portal = recordingPortal("0");
    startOn(page("start"));
    const QString a = "/appa/";
    const QString b = "/appb/";
    trust({{{url("/start/")}, {}, {}},
           {{}, {url(a, "http", "127.0.0.1")}, "app-a"},
           {{}, {url(b, "https", "localhost")}, "app-b"}});
    screen->setTicketHosts({"localhost", "127.0.0.1"});
    screen->setUserData("u1", "s1", 1);
    screen->setServerInfo("127.0.0.1", portal.port(), 1);
    const auto framing = [&](QStringList& frames) {
        QString top = page("framing", "http", "localhost", "/start/");
        for (int i = 0; i < 6; ++i) {
            frames.append(i % 2 ? fresh(b, "https", "localhost") : fresh(a, "http", "127.0.0.1"));
            top += "&frame=" + QUrl::toPercentEncoding(frames.last());
        }
        return top;
    };
    // The page once, so that both sessions are in use.
    QStringList first;
    screen->navigateTo(framing(first));
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(first.begin(), first.end(), [&](const QString& f) {
            return !app().requestsTo(pathOf(f)).isEmpty();
        });
    }));
    // Nothing is registered for a session before a frame asks for it: the first frames wait for
    // tickets of their own, so that every frame carries one registered for its own session,
    // from the first visit on, each once.
    QSet<QString> used;
    const std::vector<Registered> known = registered(portal);
    for (int i = 0; i < first.size(); ++i) {
        SCOPED_TRACE("first visit, frame " + std::to_string(i));
        const QList<Request> requests = app().requestsTo(pathOf(first[i]));
        EXPECT_EQ(requests.size(), 1);
        const QString ticket = requests.last().headers.value("x-veskor-ticket");
        ASSERT_TRUE(ticket.contains(ticketForm)) << ticket.toStdString();
        const auto at = std::find_if(known.begin(), known.end(),
                                     [&](const Registered& g) { return g.ticket == ticket; });
        ASSERT_NE(at, known.end()) << "carried before the portal had it";
        EXPECT_EQ(at->sessionid, i % 2 ? "app-b" : "app-a");
        EXPECT_FALSE(used.contains(ticket)) << "ticket sent twice";
        used.insert(ticket);
    }
    QStringList frames;
    const QString top = framing(frames);
    Heartbeat heartbeat;
    heartbeat.start();
    screen->navigateTo(top);
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(frames.begin(), frames.end(), [&](const QString& f) {
            return !app().requestsTo(pathOf(f)).isEmpty();
        });
    }));
    heartbeat.stop();
    EXPECT_LE(heartbeat.heldMs(), 300) << "largest gap " << heartbeat.largestGapMs() << " ms";
    std::cout << "[ FIGURES  ] heartbeat: largest gap " << heartbeat.largestGapMs() << " ms, held "
              << heartbeat.heldMs() << " ms\n";
    int carried = 0;
    for (int i = 0; i < frames.size(); ++i) {
        const Request r = app().requestsTo(pathOf(frames[i])).last();
        const QString ticket = r.headers.value("x-veskor-ticket");
        if (!ticket.contains(ticketForm))
            continue;
        ++carried;
        const auto all = registered(portal);
        const auto at = std::find_if(all.begin(), all.end(),
                                     [&](const Registered& g) { return g.ticket == ticket; });
        ASSERT_NE(at, all.end()) << "frame " << i;
        EXPECT_EQ(at->sessionid, i % 2 ? "app-b" : "app-a") << "frame " << i;
        EXPECT_FALSE(used.contains(ticket)) << "ticket sent twice";
        used.insert(ticket);
    }
    EXPECT_EQ(carried, frames.size());
}

// However a trusted page makes a frame of a start address, once it has loaded and nothing is ready
// for the session: the frame's request arrives once and carries a ticket of its own, registered
// for the session before it. A frame's first load, a frameset, a parent's navigation of a frame
// and the frame's history are held by no document: they wait in the client's scheme, which a
// page's frame-src does not keep out. What a frame's document starts or is sent by a parent of its
// origin it holds itself, a post too, body and all.
TEST_F(WebCredentials, FramesCarryTheirOwnTicketsFromTheFirstVisit) {
    nettest::Peer portal = recordingPortal("0");
    startSessionWithTickets(portal.port());
    // A post to a start address carries the session in its body, and no ticket; one to a base
    // address carries a ticket.
    trust({{{url("/start/")}, {url("/base/")}, {}}});
    const QString insert = "var f = document.createElement('iframe'); f.src = SAME;"
                           " f.onload = function() { f.onload = null; %1 };"
                           " document.body.appendChild(f);";
    // How the request differs from the engine's own: not at all; as one that waited in the
    // client's scheme (a cross-site request, its referrer cut to its origin); as the frame's own,
    // when a parent of the frame's origin set its location (the frame's document, which holds it,
    // makes it again: its referrer).
    enum class Way { asSent, detour, asTheFrames };
    struct Row {
        std::string name;
        QString script;
        Way way = Way::asSent;
        int requests = 1;
        QString policy;
        bool post = false;
        bool ticket = true;
    };
    const auto getting = [](const std::string& name, const QString& script, Way way,
                            int requests = 1, const QString& policy = {}) {
        return Row{name, script, way, requests, policy, false, true};
    };
    const auto posting = [](const std::string& name, const QString& script, bool ticket) {
        return Row{name, script, Way::asSent, 1, {}, true, ticket};
    };
    const QList<Row> rows = {
        getting("a frame added after the page",
                "var f = document.createElement('iframe'); f.src = TO;"
                " document.body.appendChild(f);",
                Way::detour),
        getting("two frames of one address",
                "for (var i = 0; i < 2; ++i) { var f = document.createElement('iframe');"
                " f.src = TO; document.body.appendChild(f); }",
                Way::detour, 2),
        getting("a frameset",
                "document.open(); document.write('<frameset rows=\"*\">"
                "<frame src=\"' + TO + '\"></frameset>'); document.close();",
                Way::detour),
        getting("a link aimed at a frame",
                "var f = document.createElement('iframe'); f.name = 'aim';"
                " document.body.appendChild(f); var a = document.createElement('a');"
                " a.href = TO; a.target = 'aim'; document.body.appendChild(a); a.click();",
                Way::detour),
        getting("a frame's location set by a parent of its origin",
                insert.arg("frames[0].location = TO;"), Way::asTheFrames),
        getting("a frame's location set by a parent of another origin",
                insert.arg("frames[0].location = TO;").replace("SAME", "OTHER"), Way::detour),
        getting("a frame's location replaced", insert.arg("frames[0].location.replace(TO);"),
                Way::asTheFrames),
        getting("a frame added to a page whose frame-src names the application",
                "var f = document.createElement('iframe'); f.src = TO;"
                " document.body.appendChild(f);",
                Way::detour, 1, "frame-src " + url("/").chopped(1)),
        getting("a frame's history, back to where it was first",
                "var f = document.createElement('iframe'); f.src = TO + '&nostore=1';"
                " var step = 0;"
                " f.onload = function() { setTimeout(function() {"
                " if (step === 0) f.contentWindow.location = SAME;"
                " else if (step === 1) f.contentWindow.history.back(); ++step; }, 0); };"
                " document.body.appendChild(f);",
                Way::detour, 2),
        getting("a frame's own link",
                insert.arg("var d = frames[0].document;"
                           " var a = d.createElement('a'); a.href = TO;"
                           " d.body.appendChild(a); a.click();"),
                Way::asSent),
        posting("a frame's own post",
                insert.arg("var d = frames[0].document; var form = d.createElement('form');"
                           " form.method = 'post'; form.action = TO;"
                           " var q = d.createElement('input'); q.name = 'q'; q.value = 'typed';"
                           " form.appendChild(q); d.body.appendChild(form); form.requestSubmit();"),
                true),
        posting("a post aimed at a frame",
                "var f = document.createElement('iframe'); f.name = 'aim';"
                " document.body.appendChild(f); var form = document.createElement('form');"
                " form.method = 'post'; form.action = TO; form.target = 'aim';"
                " var q = document.createElement('input'); q.name = 'q'; q.value = 'typed';"
                " form.appendChild(q); document.body.appendChild(form); form.submit();",
                false),
    };
    int shown = 0;
    // The row's frame requests, once the page has shown its frame.
    const auto frameRequests = [&](const Row& row) {
        const QString to = fresh(row.post ? "/base/" : "/start/");
        QString top = page("framing" + QString::number(++shown), "http", "localhost", "/start/");
        if (!row.policy.isEmpty())
            top += "&csp=" + QUrl::toPercentEncoding(row.policy);
        const QString title = QUrlQuery(QUrl(top)).queryItemValue("title");
        screen->navigateTo(top);
        if (!waitForTitle(0, title))
            return QList<Request>{};
        const auto quoted = [](const QString& text) { return "'" + text + "'"; };
        // The title arrives before the body is parsed: the page's script runs once it is there.
        control(0)->page()->runJavaScript(
            "(function() { var TO = " + quoted(to) + ", SAME = " + quoted(page("s")) +
            ", OTHER = " + quoted(page("o", "http", "127.0.0.1")) + "; var go = function() { " +
            row.script +
            " }; if (document.readyState === 'loading')"
            " document.addEventListener('DOMContentLoaded', go); else go(); })()");
        const QString path = pathOf(to);
        if (!waitUntil([&] { return app().requestsTo(path).size() >= row.requests; }))
            ADD_FAILURE() << "no frame's request arrived; " << interceptorsSaw(path);
        // The page shown after it: nothing more of the frames comes.
        load(page("after"));
        return app().requestsTo(path);
    };
    // What tells one request from another sent the same way: the pages' numbers and titles
    // differ.
    const auto sent = [](Request r) {
        r.headers["referer"].replace(QRegularExpression("/\\d+\\?.*$"), "/N");
        QStringList fields{r.method, r.body};
        for (const char* name : {"origin", "referer", "sec-fetch-site", "sec-fetch-mode",
                                 "sec-fetch-dest", "content-type"})
            fields.append(QString::fromLatin1(name) + ": " + r.headers.value(name));
        return fields.join('\n').toStdString();
    };
    QSet<QString> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // What the engine sends by itself: no ticket host.
        screen->setTicketHosts({});
        const QList<Request> own = frameRequests(row);
        ASSERT_EQ(own.size(), row.requests);
        // Another logon for each row: no ticket is ready for its session.
        const QString session = "s" + QString::number(shown);
        screen->setUserData("u1", session, 1);
        screen->setTicketHosts({"localhost"});
        const QList<Request> requests = frameRequests(row);
        ASSERT_EQ(requests.size(), row.requests);
        for (int i = 0; i < requests.size(); ++i) {
            const Request& r = requests[i];
            Request expected = own[i];
            if (row.way == Way::detour) {
                expected.headers["sec-fetch-site"] = "cross-site";
                expected.headers["referer"] = url("/");
            } else if (row.way == Way::asTheFrames) {
                expected.headers["referer"] = url("/p/1?");
            }
            EXPECT_EQ(r.headers.value("x-veskor-ticket").contains(ticketForm), row.ticket)
                << r.headers.value("x-veskor-ticket").toStdString();
            // A request that found a ticket ready (one a navigation left) did not wait.
            if (row.way != Way::detour || sent(r) != sent(own[i])) {
                EXPECT_EQ(sent(r), sent(expected));
            }
        }
        EXPECT_EQ(ticketsKnownBeforeUse(requests, portal, session, seen), "");
    }
}

// A page's own script cannot use the client's scheme: it does not see the variables of the
// client's script, its requests to the scheme are refused, guessed addresses and all, and the
// portal registers nothing for them; nor does the page learn the address its frames ask at, in
// no timeline of the page or of its frames.
TEST_F(WebCredentials, APagesOwnScriptCannotUseTheClientsScheme) {
    nettest::Peer portal = recordingPortal("0");
    startSessionWithTickets(portal.port());
    const auto evaluate = [&](const QString& script) {
        const auto answer = std::make_shared<QVariant>();
        const auto done = std::make_shared<bool>(false);
        control(0)->page()->runJavaScript(script, [answer, done](const QVariant& value) {
            *answer = value;
            *done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return *done; }));
        return answer->toString();
    };
    const QString top = page("scheme", "http", "localhost", "/start/");
    screen->navigateTo(top);
    ASSERT_TRUE(waitForTitle(0, "scheme"));
    const QString to = fresh("/start/");
    const QString hold = QString::fromLatin1(TFrameScheme::name()) + "://frame/" +
                         QString(32, '0') + "?url=" + QUrl::toPercentEncoding(to) + "&method=get";
    const QString detour =
        QString::fromLatin1(TFrameScheme::name()) + "://detour/" + QString(32, '0');
    EXPECT_EQ(evaluate("typeof webdeskFrames + ' ' + typeof __webdeskForms"),
              "undefined undefined");
    EXPECT_EQ(evaluate("(function() { var answers = [];"
                       " [" +
                       ("'" + hold + "', '" + detour + "'") +
                       "].forEach(function(address) {"
                       " var request = new XMLHttpRequest(); request.open('GET', address, false);"
                       " try { request.send(); answers.push(String(request.status)); }"
                       " catch (e) { answers.push('refused'); } });"
                       " var frame = document.createElement('iframe'); frame.src = '" +
                       detour +
                       "'; document.body.appendChild(frame);"
                       " return answers.join(' '); })()"),
              "refused refused");
    // A witness: the screen's own load of a start address registers its ticket after those.
    const Request witness = load(fresh("/start/"));
    ASSERT_TRUE(witness.headers.value("x-veskor-ticket").contains(ticketForm));
    // The page's own load and the witness's, no other.
    const std::vector<Registered> all = registered(portal);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].ticket,
              app().requestsTo(pathOf(top)).first().headers.value("x-veskor-ticket"));
    EXPECT_EQ(all[1].ticket, witness.headers.value("x-veskor-ticket"));
    EXPECT_TRUE(app().requestsTo(pathOf(to)).isEmpty());

    // A frame of the page's origin holds a navigation of its own: it asks at the tab's address.
    screen->navigateTo(top + "&again=1");
    ASSERT_TRUE(waitUntil([&] { return control(0)->url().toString().endsWith("again=1"); }));
    ASSERT_TRUE(waitForTitle(0, "scheme"));
    // The page reads the frame's timeline whenever the frame navigates: also once the frame's
    // script has asked and makes the navigation again.
    evaluate("(function() { window.seen = []; var f = document.createElement('iframe');"
             " f.src = '" +
             page("s") +
             "'; f.onload = function() { f.onload = null;"
             " var read = function() { [window, frames[0]].forEach(function(w) {"
             " w.performance.getEntries().forEach(function(e) { seen.push(e.name); }); }); };"
             " frames[0].navigation.addEventListener('navigate', read);"
             " frames[0].location = '" +
             to + "'; }; document.body.appendChild(f); return 1; })()");
    ASSERT_TRUE(waitForRequest(pathOf(to)));
    EXPECT_TRUE(
        app().requestsTo(pathOf(to)).last().headers.value("x-veskor-ticket").contains(ticketForm));
    EXPECT_EQ(evaluate("String(seen.length > 0) + ' ' + seen.filter(function(n) {"
                       " return n.indexOf('" +
                       QString::fromLatin1(TFrameScheme::name()) + "') >= 0; }).join(' ')"),
              "true ");
}

// A trusted page whose frames cycle through the sessions of many applications, a new frame every
// 15 ms, beside a list of 300 applications with sessions of their own: a frame's request waits
// for a ticket of its own and carries it, the portal's registrations are those of the requests
// that carried one and at most the reserve's beyond, and every ticket carried was registered for
// its own session, before its request and once. On a quiet machine every frame carries one. On a
// busy one the engine sends most of the frames' requests without asking the screen at all, the
// returns from the client's scheme among them: their tickets stay lent to the frames that waited
// until the screen gives them up (two seconds after it sent them back, ready for their sessions
// again), no request carries them meanwhile, and once the reserve's worth has gone so, the frames
// go without (from two in three carried one with three web programs at once down to none with two
// busy loops on the test's two cores), so how many carried one is printed, not asserted.
// WEBDESK_TICKET_SESSIONS and WEBDESK_TICKET_SECONDS set the sessions and the time, for a
// measurement.
TEST_F(WebCredentials, FramesCyclingThroughManyApplicationSessions) {
    const int sessions = qEnvironmentVariableIsSet("WEBDESK_TICKET_SESSIONS")
                             ? qEnvironmentVariableIntValue("WEBDESK_TICKET_SESSIONS")
                             : 12;
    const int seconds = qEnvironmentVariableIntValue("WEBDESK_TICKET_SECONDS");
    const int durationMs = seconds > 0 ? seconds * 1000 : 0;
    // Every frame waits for its own ticket: on a loaded machine a registration at the test
    // portal can take longer than the client's usual bound, after which a frame rightly goes
    // without; the bound has cases of its own.
    TTicketPool::timings().deadlineMs = 5000;
    nettest::Peer portal = recordingPortal("0");
    startOn(page("start"));
    // A session of its own goes with an origin of its own; the engine itself takes every name
    // under localhost for loopback.
    QList<Profile> profiles{{{url("/start/")}, {}, {}}};
    QStringList hosts{"localhost"};
    QStringList frames;
    for (int i = 0; i < 300; ++i) {
        hosts.append("app" + QString::number(i) + ".localhost");
        profiles.append({{}, {url("/app/", "http", hosts.last())}, "app-" + QString::number(i)});
        if (i < sessions)
            frames.append(fresh("/app/", "http", hosts.last()));
    }
    trust(profiles);
    screen->setTicketHosts(hosts);
    screen->setUserData("u1", "s1", 1);
    screen->setServerInfo("127.0.0.1", portal.port(), 1);
    const QString top = page("cycling", "http", "localhost", "/start/");
    screen->navigateTo(top);
    ASSERT_TRUE(waitForTitle(0, "cycling"));
    // The page's own script, as a portal page's would be; frames that have done their part go.
    control(0)->page()->runJavaScript(
        "(function() { var urls = " + QJsonDocument(QJsonArray::fromStringList(frames)).toJson() +
        "; var n = 0; window.cycling = setInterval(function() {"
        " var frame = document.createElement('iframe');"
        " frame.src = urls[n % urls.length] + '&n=' + n; ++n; document.body.appendChild(frame);"
        " var all = document.getElementsByTagName('iframe');"
        " if (all.length > 20) all[0].remove(); }, 15); })()");
    // Until each session has had its requests (and, for a measurement, for the time asked), within
    // a limit wide enough for a busy machine.
    const int perSession = std::max(3, 100 / sessions);
    QMap<QString, int> cycled; // the requests so far, by the frame's path
    const auto eachHadItsRequests = [&] {
        cycled.clear();
        for (const QString& f : frames)
            cycled[pathOf(f)] = 0;
        for (const Request& r : app().requests()) {
            const auto own = cycled.find(r.path.section('?', 0, 0));
            if (own != cycled.end())
                ++*own;
        }
        return std::all_of(cycled.begin(), cycled.end(), [&](int n) { return n >= perSession; });
    };
    QElapsedTimer cycling;
    cycling.start();
    const bool cycledEnough =
        waitUntil([&] { return cycling.elapsed() >= durationMs && eachHadItsRequests(); },
                  durationMs + 60000);
    control(0)->page()->runJavaScript("clearInterval(window.cycling)");
    // Until the frames' requests have all arrived: the count stays the same for a while.
    for (qsizetype before = -1; app().requests().size() != before;) {
        before = app().requests().size();
        waitUntil([] { return false; }, 300);
    }
    ASSERT_TRUE(portalCaughtUp(portal, 1));

    const QList<Request> all = app().requests();
    int requests = 0;
    int carried = 0;
    int afterFirst = 0;
    int carriedAfterFirst = 0;
    QSet<QString> seen;
    for (int i = 0; i < frames.size(); ++i) {
        const QString path = pathOf(frames[i]);
        QList<Request> own;
        for (const Request& r : all)
            if (r.path.section('?', 0, 0) == path)
                own.append(r);
        std::sort(own.begin(), own.end(),
                  [](const Request& a, const Request& b) { return a.at < b.at; });
        for (int n = 0; n < own.size(); ++n) {
            const bool with = own[n].headers.contains("x-veskor-ticket");
            carried += with;
            if (n > 0) {
                ++afterFirst;
                carriedAfterFirst += with;
            }
        }
        requests += own.size();
        EXPECT_EQ(ticketsKnownBeforeUse(own, portal, "app-" + QString::number(i), seen), "")
            << "session app-" << i;
    }
    // A frame removed while its request is on its way took its ticket all the same, and the
    // engine sends some requests of frames the page removes without asking the screen: the
    // screen's own count of the requests it handled and let go to their servers (one that waits
    // for its ticket in the client's scheme is handled again when it comes back).
    int handled = 0;
    for (const TCredentialInterceptor* interceptor :
         screen->findChildren<TCredentialInterceptor*>())
        handled += interceptor->trace().requests - interceptor->trace().waited;
    const std::size_t registrations = registered(portal).size();
    std::cout << "[ FIGURES  ] " << sessions << " application sessions, " << cycling.elapsed()
              << " ms: " << requests << " frame requests, " << carried << " carried a ticket, "
              << registrations << " registrations at the portal, " << handled
              << " requests handled\n";
    QString perFrame;
    for (const QString& f : frames)
        perFrame += QString(" %1").arg(cycled.value(pathOf(f)));
    ASSERT_TRUE(cycledEnough) << "the page did not cycle: requests by session"
                              << perFrame.toStdString() << " after " << cycling.elapsed() << " ms, "
                              << perSession << " asked of each";
    ASSERT_GE(requests, 3 * sessions) << "the page did not cycle";
    EXPECT_LE(registrations, std::size_t(handled + TTicketPool::reserve));
    // Counted where the screen lets the frames' requests go: the engine does not ask the screen
    // for the requests of frames that the page has already removed, and one that the screen let
    // go may go with its frame before it arrives. A frame's request sent to wait in the client's
    // scheme is counted apart (waited), once, and again as let go when it comes back.
    int letGo = 0;
    int ticketed = 0;
    for (const TCredentialInterceptor* interceptor :
         screen->findChildren<TCredentialInterceptor*>()) {
        letGo += interceptor->trace().subFrameRequests;
        ticketed += interceptor->trace().subFrameTickets;
    }
    std::cout << "[ FIGURES  ] " << ticketed << " of " << letGo
              << " frames' requests let go with a ticket, "
              << double(registrations) / std::max(ticketed, 1) << " registrations per one; "
              << carriedAfterFirst << " of " << afterFirst
              << " that arrived after each session's first carried one\n";
    // Each registration is a request's own, the frames' and the page's: those that no request
    // carried stay within the reserve.
    EXPECT_LE(registrations, std::size_t(ticketed + 1 + TTicketPool::reserve));
}

// A page waits for its own ticket, and no longer: once the portal has it, the page goes at once; a
// waiting page that its tab stops or takes back, that the logoff replaces or leaves behind, that
// another user's logon overtakes, that the page shown replaces by going elsewhere itself, or whose
// tab closes never loads.
TEST_F(WebCredentials, APageWaitsForItsTicketAndNoLonger) {
    {
        SCOPED_TRACE("a portal that answers at once");
        // The backstop lies beyond the wait for the request: a page that arrives went once the
        // portal had its ticket, not when its bound had passed.
        TTicketPool::timings().deadlineMs = 600000;
        nettest::Peer portal = recordingPortal("0");
        startSessionWithTickets(portal.port());
        const QString first = fresh("/start/");
        QElapsedTimer timer;
        timer.start();
        Heartbeat heartbeat;
        heartbeat.start();
        screen->navigateTo(first);
        ASSERT_TRUE(waitForRequest(pathOf(first))) << "the first page waited for the backstop";
        heartbeat.stop();
        EXPECT_TRUE(app().requestsTo(pathOf(first)).last().headers.contains("x-veskor-ticket"));
        EXPECT_LE(heartbeat.heldMs(), 300) << "largest gap " << heartbeat.largestGapMs() << " ms";
        std::cout << "[ FIGURES  ] first page after " << timer.elapsed()
                  << " ms; heartbeat largest gap " << heartbeat.largestGapMs() << " ms, held "
                  << heartbeat.heldMs() << " ms\n";
        screen.reset();
        SetUp();
        // Shown, as the window is: a tab that the rows open in a hidden screen may never load.
        screen->show();
    }
    // The bound lies beyond the test too: a waiting page that nothing dropped goes once its
    // registration has ended, which the rows wait for.
    TTicketPool::timings().deadlineMs = 600000;
    struct Outcome {
        QString shown; // the title the tab shows in the end, when one is asked for
        QString never; // the page that must never load
    };
    struct Row {
        const char* name;
        // What happens while the first page waits, its registration under way.
        std::function<Outcome(const QString& waiting)> then;
    } rows[] = {
        {"its tab stopped",
         [&](const QString& waiting) {
             screen->navigateStop();
             return Outcome{{}, waiting};
         }},
        {"its tab went back",
         [&](const QString& waiting) {
             screen->navigateBack();
             return Outcome{"start", waiting};
         }},
        {"the logoff's sequence",
         [&](const QString& waiting) {
             screen->clearTrustedApplications();
             screen->clearUserData();
             screen->navigateTo(page("after"));
             return Outcome{"after", waiting};
         }},
        {"a logoff that keeps the applications",
         [&](const QString& waiting) {
             screen->clearUserData();
             return Outcome{{}, waiting};
         }},
        {"another user's logon",
         [&](const QString& waiting) {
             screen->setUserData("u2", "s2", 1);
             return Outcome{{}, waiting};
         }},
        {"the page shown went elsewhere itself",
         [&](const QString& waiting) {
             control(0)->page()->runJavaScript("location.href = '" + page("own") + "';");
             return Outcome{"own", waiting};
         }},
        {"its tab closed",
         [&](const QString&) {
             const QString second = fresh("/start/");
             screen->registerNewBrowser(second);
             screen->unregisterBrowser(1);
             return Outcome{{}, second};
         }},
    };
    int marks = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The portal takes 1 s for each registration.
        nettest::Peer portal = recordingPortal("1");
        startSessionWithTickets();
        // A page before the session's first, for the tab to go back to; no portal yet, so no wait.
        screen->navigateTo(page("earlier"));
        ASSERT_TRUE(waitForTitle(0, "earlier"));
        screen->setServerInfo("127.0.0.1", portal.port(), 1);
        const QString waiting = fresh("/start/");
        bool held = false;
        const QMetaObject::Connection watch =
            QObject::connect(static_cast<TBrowserPage*>(control(0)->page()),
                             &TBrowserPage::beforeOwnLoad, [&](const QUrl& url, bool& hold) {
                                 // After the screen's own slot, which decides.
                                 if (url == QUrl(waiting))
                                     held = held || hold;
                             });
        Heartbeat heartbeat;
        heartbeat.start();
        screen->navigateTo(waiting);
        // Held, and its registration under way, which the portal answers a second later.
        const bool waits = waitUntil([&] { return held && connectedTo(portal.port()); });
        QObject::disconnect(watch);
        ASSERT_TRUE(waits) << (held ? "its registration did not begin" : "the page was not held");
        const Outcome outcome = row.then(waiting);
        // A registration of the window's own, which the pool's thread sends after the waiting
        // page's has ended: once the portal has it, the window has been told of that end, which
        // lets a waiting page go that nothing dropped.
        const QString mark = "MARK" + QString::number(++marks);
        screen->registerticket("u1", "s1", mark.toStdString());
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto all = registered(portal);
                return std::any_of(all.begin(), all.end(),
                                   [&](const Registered& g) { return g.ticket == mark; });
            },
            20000))
            << "the portal never had the window's own registration";
        QCoreApplication::sendPostedEvents();
        // A page asked for after it, in a tab of its own: a waiting page let go before would
        // have reached the application first.
        const QString witness = "witness" + QString::number(marks);
        screen->registerNewBrowser(page(witness, "http", "127.0.0.1"));
        ASSERT_TRUE(waitForTitle(screen->tabWidget()->count() - 1, witness));
        heartbeat.stop();
        EXPECT_TRUE(app().requestsTo(pathOf(outcome.never)).isEmpty()) << "the waiting page loaded";
        if (!outcome.shown.isEmpty()) {
            EXPECT_TRUE(waitForTitle(0, outcome.shown));
        }
        EXPECT_LE(heartbeat.heldMs(), 300) << "largest gap " << heartbeat.largestGapMs() << " ms";
        std::cout << "[ FIGURES  ] " << row.name << ": heartbeat largest gap "
                  << heartbeat.largestGapMs() << " ms, held " << heartbeat.heldMs() << " ms\n";
        screen.reset();
        SetUp();
        screen->show();
    }
}

// Going back into an application page whose ticket is not ready steps back in the history, as
// any going back: it takes a ticket ready or goes without, and is never sent again as a new load.
TEST_F(WebCredentials, GoingBackIntoAnApplicationPageStepsBack) {
    nettest::Peer portal = recordingPortal("1");
    startSessionWithTickets(portal.port());
    const QString entry = page("entry", "http", "localhost", "/start/");
    screen->navigateTo(entry);
    ASSERT_TRUE(waitForTitle(0, "entry"));
    screen->navigateTo(page("other"));
    ASSERT_TRUE(waitForTitle(0, "other"));
    QWebEngineHistory* history = control(0)->history();
    const int count = history->count();
    const int at = history->currentItemIndex();
    screen->navigateBack();
    EXPECT_TRUE(waitUntil(
        [&] { return control(0)->title() == "entry" && history->currentItemIndex() == at - 1; },
        20000))
        << "the tab shows " << control(0)->title().toStdString() << " at "
        << history->currentItemIndex() << " of " << history->count();
    EXPECT_EQ(history->count(), count) << "going back added an entry";
}

// Four applications with sessions of their own on ticket hosts, entered from a trusted start
// page; their base addresses. The portal records the tickets.
class WebEntries : public WebCredentials {
protected:
    void SetUp() override {
        WebCredentials::SetUp();
        // These cases ask that every entry carry its ticket. On a loaded machine a registration
        // at the test portal can take longer than the client's bound, after which the entry
        // rightly goes without; the bound has cases of its own.
        TTicketPool::timings().deadlineMs = 5000;
        QList<Profile> profiles{{{url("/start/")}, {}, {}}};
        QStringList hosts;
        for (int i = 0; i < 4; ++i) {
            hosts.append("app" + QString::number(i) + ".localhost");
            profiles.append(
                {{}, {url("/app/", "http", hosts.last())}, "app-" + QString::number(i)});
        }
        startOn(page("origin", "http", "localhost", "/start/"), 4);
        trust(profiles);
        screen->setTicketHosts(hosts);
        screen->setUserData("u1", "s1", 1);
        screen->setServerInfo("127.0.0.1", portal.port(), 1);
    }
    // A fresh page of application i.
    QString entry(int i) {
        return fresh("/app/", "http", "app" + QString::number(i) + ".localhost");
    }
    // Runs script in the page that tab shows, as the page's own would once the page has loaded
    // (the title comes before that): a script that moves on while its page is still loading is
    // a redirect to the engine, which the screen does not hold.
    void run(int tab, const QString& script) {
        control(tab)->page()->runJavaScript(
            "(function() { var go = function() { setTimeout(function() { " + script +
            " }, 0); }; if (document.readyState === 'complete') go();"
            " else window.addEventListener('load', go); })()");
    }

    nettest::Peer portal = recordingPortal("0");
};

// Every kind of main-frame navigation a user makes into an application, when no ticket is ready:
// a link, a script's location, a form sent with the get or the post method, a new window by
// script or by a link's target. Each is held and goes once with a ticket registered for its own
// application's session before it went, the form's fields with it; in the tab, each is one entry
// of the history, and going back shows the page it came from.
TEST_F(WebEntries, EveryKindOfNavigationCarriesItsOwnTicket) {
    struct Row {
        const char* name;
        // The script that goes to url; whether it opens a new tab; what the request carries.
        QString script;
        bool newTab;
        QString method;
        QString fields;
    } rows[] = {
        {"a link",
         "var a = document.createElement('a'); a.href = URL;"
         " document.body.appendChild(a); a.click();",
         false, "GET", ""},
        {"a script's location", "location.href = URL;", false, "GET", ""},
        {"a form with the get method",
         "var f = document.createElement('form'); f.method = 'get'; f.action = URL;"
         " var i = document.createElement('input'); i.type = 'hidden'; i.name = 'q';"
         " i.value = '1 2'; f.appendChild(i); document.body.appendChild(f); f.requestSubmit();",
         false, "GET", "q=1+2"},
        {"a form with the post method",
         "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
         " var i = document.createElement('input'); i.type = 'hidden'; i.name = 'q';"
         " i.value = '1 2'; f.appendChild(i); document.body.appendChild(f); f.requestSubmit();",
         false, "POST", "q=1+2"},
        {"window.open", "window.open(URL);", true, "GET", ""},
        {"a link to a new window",
         "var a = document.createElement('a'); a.href = URL;"
         " a.target = '_blank'; document.body.appendChild(a); a.click();",
         true, "GET", ""},
    };
    QSet<QString> seen;
    Heartbeat heartbeat;
    heartbeat.start();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = entry(n % 4);
        const int before = control(0)->page()->history()->currentItemIndex();
        run(0, "(function() { var URL = " + QJsonDocument(QJsonArray{target}).toJson() + "[0]; " +
                   row.script + " })()");
        ASSERT_TRUE(waitForRequest(pathOf(target))) << interceptorsSaw(pathOf(target));
        const QList<Request> requests = app().requestsTo(pathOf(target));
        ASSERT_EQ(requests.size(), 1) << "sent more than once";
        const Request& r = requests.first();
        EXPECT_EQ(r.method, row.method);
        EXPECT_TRUE(r.headers.contains("x-veskor-ticket")) << "went without its ticket";
        if (!row.fields.isEmpty()) {
            EXPECT_EQ(row.method == "GET" ? QUrl(r.path).query() : r.body, row.fields);
        }
        EXPECT_EQ(ticketsKnownBeforeUse(requests, portal, "app-" + QString::number(n % 4), seen),
                  "");
        if (row.newTab) {
            ASSERT_TRUE(waitUntil([&] { return screen->browserCount() == 2; }));
            screen->unregisterBrowser(1);
        } else {
            // One entry more, after the page it came from. The page went there by script, with
            // no input, so the engine's back skips that page: it is gone back to directly.
            ASSERT_TRUE(waitUntil([&] { return control(0)->url().path() == pathOf(target); }));
            QWebEngineHistory* history = control(0)->page()->history();
            EXPECT_EQ(history->currentItemIndex(), before + 1);
            EXPECT_EQ(history->itemAt(before).title(), "origin");
            history->goToItem(history->itemAt(before));
            EXPECT_TRUE(waitForTitle(0, "origin"));
        }
        ++n;
    }
    heartbeat.stop();
    EXPECT_LE(heartbeat.heldMs(), 300) << "largest gap " << heartbeat.largestGapMs() << " ms";
}

// Entries in one logon far beyond the reserve of registrations that no request carried: first
// more than the reserve's worth while the portal is down, each of which arrives and is shown
// without a ticket, then, once the portal is back, each later one with a ticket of its own,
// registered for its own session before it and once. Neither the failed registrations nor those
// that requests carried spend the reserve.
TEST_F(WebEntries, EntriesBeyondTheReserveAlsoAfterThePortalWasDown) {
    // The portal is left alone this long after a failed registration.
    TTicketPool::timings().restMs = 200;
    const std::string certs = WebEnvironment::instance->certs;
    auto down = std::make_unique<nettest::ClosedPort>();
    const int port = down->port();
    // Another portal: a logon of its own, all of whose entries follow.
    screen->setServerInfo("127.0.0.1", port, 1);
    int entered = 0;
    const auto enter = [&](int which) {
        const QString title = "beyond" + QString::number(++entered);
        const QString target =
            page(title, "http", "app" + QString::number(which) + ".localhost", "/app/");
        run(0, "location.href = '" + target + "';");
        if (!waitForRequest(pathOf(target))) {
            ADD_FAILURE() << "entry " << entered << " never arrived; "
                          << interceptorsSaw(pathOf(target));
            return Request{};
        }
        EXPECT_TRUE(waitForTitle(0, title)) << "entry " << entered << " was never shown";
        return app().requestsTo(pathOf(target)).last();
    };
    const int whileDown = TTicketPool::reserve + 4;
    for (int i = 0; i < whileDown; ++i) {
        const Request r = enter(i % 4);
        EXPECT_FALSE(r.headers.contains("x-veskor-ticket")) << "entry " << entered;
    }
    down.reset();
    nettest::Peer portalBack({"record", "--cert", certs + "/host.pem", "--key", certs + "/host.key",
                              "--port", std::to_string(port)});
    ASSERT_EQ(portalBack.port(), port);
    // Past the rest that the last failure began, before the last entry while down arrived.
    waitUntil([] { return false; }, 2 * TTicketPool::timings().restMs);
    QMap<int, QList<Request>> requests;
    const int afterwards = 40;
    for (int i = 0; i < afterwards; ++i) {
        const Request r = enter(i % 4);
        EXPECT_TRUE(r.headers.contains("x-veskor-ticket")) << "entry " << entered;
        requests[i % 4].append(r);
    }
    ASSERT_TRUE(portalCaughtUp(portalBack, 1));
    QSet<QString> seen;
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        EXPECT_EQ(
            ticketsKnownBeforeUse(it.value(), portalBack, "app-" + QString::number(it.key()), seen),
            "");
    }
    EXPECT_EQ(registered(portalBack).size(), std::size_t(afterwards));
}

// A user reads a page and then follows a link into another application, at the paces people do;
// a ticket's minute is scaled to 400 ms and the pauses with it (0.2 s stands for 30 s). Every
// entry carries a ticket registered for its own application's session before it went, once; the
// window keeps answering; the portal gets about one registration per entry.
TEST_F(WebEntries, EntriesAfterAPauseCarryTheirTickets) {
    TTicketPool::timings().lifeMs = 400;
    struct Row {
        const char* name;
        // The pause before each entry, and the application it enters.
        std::vector<std::pair<int, int>> entries;
    } rows[] = {
        {"one every 30 s", {{200, 0}, {200, 1}, {200, 2}, {200, 3}, {200, 0}, {200, 1}}},
        {"one every 90 s", {{600, 0}, {600, 1}, {600, 2}, {600, 3}}},
        {"one every 3 min", {{1200, 0}, {1200, 1}, {1200, 2}}},
        {"pauses of 12 s to 3 min, half back into the same application",
         {{80, 0}, {80, 0}, {1200, 1}, {600, 1}, {200, 2}, {1200, 2}, {80, 3}, {600, 0}}},
    };
    QSet<QString> seen;
    int entered = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t registrationsBefore = registered(portal).size();
        QMap<int, QList<Request>> requests;
        Heartbeat heartbeat;
        heartbeat.start();
        QString without; // the entries that went without a ticket
        int carried = 0;
        for (const auto& [pauseMs, which] : row.entries) {
            waitUntil([] { return false; }, pauseMs);
            // A title of its own, so that the next entry starts from this page, not the one before.
            const QString title = "entry" + QString::number(++entered);
            const QString target =
                page(title, "http", "app" + QString::number(which) + ".localhost", "/app/");
            run(0, "location.href = '" + target + "';");
            ASSERT_TRUE(waitForRequest(pathOf(target))) << interceptorsSaw(pathOf(target));
            requests[which].append(app().requestsTo(pathOf(target)).last());
            if (requests[which].last().headers.contains("x-veskor-ticket"))
                ++carried;
            else
                without += QString(" %1 ms, then app %2;").arg(pauseMs).arg(which);
            ASSERT_TRUE(waitForTitle(0, title))
                << "its request went, its page was never shown: the tab shows "
                << control(0)->url().toString().toStdString() << " titled "
                << control(0)->title().toStdString() << "; " << interceptorsSaw(pathOf(target));
        }
        heartbeat.stop();
        EXPECT_EQ(without, "");
        // The portal notes registrations in its own time: all of them first.
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            EXPECT_EQ(
                ticketsKnownBeforeUse(it.value(), portal, "app-" + QString::number(it.key()), seen),
                "");
        }
        const std::size_t registrations = registered(portal).size() - registrationsBefore;
        std::cout << "[ FIGURES  ] " << row.name << ": " << row.entries.size() << " entries, "
                  << carried << " carried a ticket, " << registrations
                  << " registrations; heartbeat largest gap " << heartbeat.largestGapMs()
                  << " ms, held " << heartbeat.heldMs() << " ms\n";
        EXPECT_EQ(carried, int(row.entries.size()));
        EXPECT_LE(registrations, row.entries.size() + 1);
        EXPECT_LE(heartbeat.heldMs(), 300) << "largest gap " << heartbeat.largestGapMs() << " ms";
    }
}

// A ticket ready at the portal keeps the life it had when a navigation is lent it: its life counts
// from its registration, not from the loan. A navigation of the tab's document, or of its frame's,
// is lent a ticket a second after the portal got it, and the document is then busy for 3.5 s, past
// the end of the ticket's 4 s life but within a whole life counted from the loan: its request goes
// without that ticket. (From the end of the busy script to the request takes milliseconds.)
TEST_F(WebEntries, ALentTicketsLifeCountsFromItsRegistration) {
    TTicketPool::timings().lifeMs = 4000;
    const QString busy = "var t = Date.now(); while (Date.now() - t < 3500) {}";
    struct Row {
        const char* name;
        bool frame;
    } rows[] = {{"the tab's document", false}, {"a frame's document", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString title = "lending" + QString::number(++pageCounter);
        const QString frame = entry(0);
        QString top = page(title, "http", "app0.localhost", "/app/");
        if (row.frame)
            top += "&frame=" + QUrl::toPercentEncoding(frame);
        screen->navigateTo(top);
        ASSERT_TRUE(waitForTitle(0, title));
        if (row.frame) {
            ASSERT_TRUE(waitForRequest(pathOf(frame)));
        }
        // A navigation that the page cancels once it is made again leaves the ticket registered
        // for it ready. The portal notes registrations in its own time: the page's own first.
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        const std::size_t before = registered(portal).size();
        run(0, "var seen = 0; navigation.addEventListener('navigate', function(e) {"
               " if (e.destination.url.indexOf('cancel=1') < 0) return;"
               " e.preventDefault(); if (++seen === 1) document.title = 'cancelled'; });"
               " location.href = '" +
                   entry(0) + "&cancel=1';");
        ASSERT_TRUE(waitForTitle(0, "cancelled"));
        const std::vector<Registered> now = registered(portal);
        ASSERT_EQ(now.size(), before + 1);
        const Registered ready = now.back();
        EXPECT_EQ(ready.sessionid, "app-0");
        waitUntil([&] { return monotonicNow() - ready.at >= 1.0; }, 5000);
        const QString target = entry(0);
        run(0, (row.frame ? "frames[0].location.href = '" : "location.href = '") + target + "'; " +
                   busy);
        ASSERT_TRUE(waitForRequest(pathOf(target), 30000)) << interceptorsSaw(pathOf(target));
        const Request r = app().requestsTo(pathOf(target)).last();
        EXPECT_NE(r.headers.value("x-veskor-ticket"), ready.ticket)
            << "a ticket past its life went out";
        // Lent, the ticket spared the navigation a registration of its own; a machine too busy
        // to lend it in time shows none of the above.
        if (registered(portal).size() != before + 1)
            std::cout << "[ NOTE     ] " << row.name
                      << ": the ticket was not lent; the navigation registered one of its own\n";
    }
}

// A logoff tells the pool: nothing more reaches the portal after it, though the tickets it held
// would be replaced every 300 ms.
TEST_F(WebCredentials, NoRegistrationAfterTheLogoff) {
    TTicketPool::timings().lifeMs = 300;
    nettest::Peer portal = recordingPortal("0");
    startSessionWithTickets(portal.port());
    // A page whose frames keep asking, each for a ticket of its own; it goes on asking after the
    // logoff.
    screen->navigateTo(page("framing", "http", "localhost", "/start/") +
                       "&frames=" + QUrl::toPercentEncoding(fresh("/start/")));
    ASSERT_TRUE(waitUntil([&] { return registered(portal).size() >= 6; }));
    screen->clearUserData();
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    const std::size_t before = registered(portal).size();
    waitUntil([] { return false; }, 1500);
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    // The portal may note one that came just before the first mark after it; a pool still at
    // work would register for each of the page's frames.
    EXPECT_LE(registered(portal).size(), before + 1);
}

// The window's own registration goes out on the ticket pool's thread: a portal that stalls
// holds neither the caller nor the window, and one that answers gets the ticket's bytes.
TEST_F(WebCredentials, RegisterticketNeverHoldsTheWindow) {
    nettest::Listener mute; // accepts TCP (the kernel does) and never says a word of TLS
    nettest::Peer portal = recordingPortal("0.5");
    startOn(page("start"));
    const std::string message = TSessionCredentials::registerTicketMessage("u1", "s1", "T");
    for (const int port : {mute.port(), portal.port()}) {
        SCOPED_TRACE(port == mute.port() ? "portal that stalls TLS" : "portal that answers late");
        screen->setServerInfo("127.0.0.1", port, 1);
        Heartbeat heartbeat;
        heartbeat.start();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(screen->registerticket("u1", "s1", "T"), 1);
        waitUntil([] { return false; }, 2000);
        heartbeat.stop();
        // A call that waited on the portal would hold the window 1.5 s (the registration's
        // deadline) or 0.5 s for each of the five.
        EXPECT_LT(heartbeat.largestGapMs(), 1000);
        EXPECT_LE(heartbeat.heldMs(), 300);
        std::cout << "[ FIGURES  ] heartbeat: largest gap " << heartbeat.largestGapMs()
                  << " ms, held " << heartbeat.heldMs() << " ms\n";
    }
    const std::string hex = QByteArray::fromStdString(message).toHex().toStdString();
    EXPECT_TRUE(portal.process().waitForOutput(hex, 10000));
}

// A page that sends its window through twenty applications' base addresses every 50 ms for 15 s,
// each navigation cancelling the one before, with a portal that takes 0.1 s: the held
// navigations' registrations stay within the requests and the reserve, the window answers
// throughout, a navigation goes without its ticket only once the reserve is spent, and the
// page's last navigation arrives with a ticket of its own session.
TEST_F(WebCredentials, PageHoppingThroughApplicationsKeepsRegistrationsBounded) {
    // The last navigation is to carry its ticket: on a loaded machine a registration at the test
    // portal can take longer than the client's usual bound, after which it rightly goes without;
    // the bound has cases of its own.
    TTicketPool::timings().deadlineMs = 5000;
    nettest::Peer portal = recordingPortal("0.1");
    startOn(page("start"));
    QList<Profile> profiles{{{url("/start/")}, {}, {}}};
    QStringList hosts{"localhost"};
    QStringList targets;
    for (int i = 0; i < 20; ++i) {
        hosts.append("hop" + QString::number(i) + ".localhost");
        profiles.append({{}, {url("/app/", "http", hosts.last())}, "app-" + QString::number(i)});
        // Answered late, so that no navigation commits and the page keeps hopping.
        targets.append(fresh("/app/", "http", hosts.last()) + "&wait=0.3");
    }
    trust(profiles);
    screen->setTicketHosts(hosts);
    screen->setUserData("u1", "s1", 1);
    screen->setServerInfo("127.0.0.1", portal.port(), 1);
    screen->navigateTo(page("hopping", "http", "127.0.0.1"));
    ASSERT_TRUE(waitForTitle(0, "hopping"));
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    const std::size_t before = registered(portal).size();
    const qsizetype requestsBefore = app().requests().size();
    const int madeBefore = mainFrameRequestsMade();

    Heartbeat heartbeat;
    heartbeat.start();
    control(0)->page()->runJavaScript(
        "(function() { var urls = " + QJsonDocument(QJsonArray::fromStringList(targets)).toJson() +
        "; var n = 0; window.hopping = setInterval(function() {"
        " location.href = urls[n % urls.length] + '&n=' + n; ++n; }, 50); })()");
    const int seconds = qEnvironmentVariableIntValue("WEBDESK_TICKET_SECONDS");
    QElapsedTimer hopping;
    hopping.start();
    // The portal's notes read as they come, so that its output never fills and stalls it.
    while (hopping.elapsed() < (seconds > 0 ? seconds * 1000 : 15000)) {
        waitUntil([] { return false; }, 500);
        registered(portal);
    }
    heartbeat.stop();
    control(0)->page()->runJavaScript("clearInterval(window.hopping)");
    std::cout << "[ FIGURES  ] the tab shows " << control(0)->url().toString().toStdString()
              << " after " << app().requests().size() - requestsBefore << " requests\n";
    // Once what was under way has ended (a held navigation goes within its bound, and the
    // application answers 0.3 s later), the last navigation, to an address that answers at once.
    waitUntil([] { return false; }, TTicketPool::timings().deadlineMs);
    for (qsizetype count = -1; app().requests().size() != count;) {
        count = app().requests().size();
        waitUntil([] { return false; }, 700);
    }
    const QString last = fresh("/app/", "http", hosts[1]);
    control(0)->page()->runJavaScript(
        "location.href = " + QJsonDocument(QJsonArray{last}).toJson() + "[0]");
    ASSERT_TRUE(waitForRequest(pathOf(last), 10000)) << interceptorsSaw(pathOf(last));
    for (qsizetype count = -1; app().requests().size() != count;) {
        count = app().requests().size();
        waitUntil([] { return false; }, 500);
    }
    // The portal takes its connections one after the other, 0.1 s each.
    ASSERT_TRUE(portalCaughtUp(portal, 1, 30000));

    const auto all = registered(portal);
    const auto requests = app().requests().size() - requestsBefore;
    const auto registrations = all.size() - before;
    qsizetype carried = 0;
    const QList<Request> received = app().requests();
    for (qsizetype n = requestsBefore; n < received.size(); ++n)
        carried += received[n].headers.contains("x-veskor-ticket");
    const Request r = app().requestsTo(pathOf(last)).last();
    std::cout << "[ FIGURES  ] " << requests << " requests (" << carried << " with a ticket), "
              << registrations << " registrations, largest gap " << heartbeat.largestGapMs()
              << " ms; the last navigation "
              << (r.headers.contains("x-veskor-ticket") ? "with" : "without") << " its ticket\n";
    // The client's requests: the engine may still cancel one on its way out once the next
    // navigation is under way, after the screen gave it its ticket.
    const int made = mainFrameRequestsMade() - madeBefore;
    std::cout << "[ FIGURES  ] " << made << " main-frame requests made\n";
    EXPECT_LE(registrations, std::size_t(made + TTicketPool::reserve));
    EXPECT_LE(heartbeat.largestGapMs(), 300);
    EXPECT_TRUE(r.headers.contains("x-veskor-ticket")) << "the last navigation without its ticket";
    // A navigation goes without its ticket only with the logon's reserve spent: 32 registrations
    // that no request carried yet, of which one at most was under way and one waiting its turn,
    // so 30 that had reached the portal. The portal takes them one after the other, 0.1 s each,
    // while the page's second round through the applications, a second in, finds the tickets
    // of the first round's registrations ready: the requests that reached the application before
    // the portal had the 30th each carry one.
    std::vector<double> arrivals;
    for (std::size_t i = before; i < all.size(); ++i)
        arrivals.push_back(all[i].arrived);
    std::sort(arrivals.begin(), arrivals.end());
    const double spent =
        arrivals.size() >= 30 ? arrivals[29] : std::numeric_limits<double>::infinity();
    int early = 0;
    std::string earlyWithout;
    for (const Request& q : received.mid(requestsBefore)) {
        // The application's pages, not their icons.
        if (!q.path.startsWith("/app/") || q.arrived + 0.01 >= spent)
            continue;
        ++early;
        if (!q.headers.contains("x-veskor-ticket"))
            earlyWithout += "\n  " + q.headers.value("host").toStdString() + q.path.toStdString() +
                            ", " + std::to_string(spent - q.arrived) +
                            " s before the portal had its 30th registration";
    }
    std::cout << "[ FIGURES  ] " << early
              << " requests before the portal had its 30th registration\n";
    EXPECT_GT(early, 0) << "no navigation took a ticket that an earlier one left";
    EXPECT_EQ(earlyWithout, "") << "navigations without their ticket before the reserve was spent";
    QSet<QString> seen;
    for (const Request& q : received.mid(requestsBefore)) {
        const QString ticket = q.headers.value("x-veskor-ticket");
        if (ticket.isEmpty())
            continue;
        EXPECT_FALSE(seen.contains(ticket)) << "a ticket sent twice";
        seen.insert(ticket);
        const auto at = std::find_if(all.begin(), all.end(),
                                     [&](const Registered& g) { return g.ticket == ticket; });
        ASSERT_NE(at, all.end()) << "a ticket the portal never had";
        // Its host, hopN.localhost, is application N's.
        const QString host = q.headers.value("host");
        EXPECT_EQ(at->sessionid, "app-" + host.section('.', 0, 0).mid(3)) << host.toStdString();
    }
}

// Every navigation to a start address registers a ticket of its own at the portal, for the
// logon's user and session, also where no host takes tickets: the request itself goes on without
// one, and without waiting for the portal.
TEST_F(WebCredentials, StartAddressesRegisterATicketWithoutTicketHosts) {
    nettest::Peer portal = recordingPortal("0");
    startOn(page("start"));
    trust({{{url("/start/")}, {}, {}}});
    screen->setUserData("u1", "s1", 1);
    screen->setServerInfo("127.0.0.1", portal.port(), 1);
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    const std::size_t before = registered(portal).size();
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE("visit " + std::to_string(visit));
        const Request r = load(fresh("/start/"));
        EXPECT_EQ(r.headers.value("x-veskor-sessionid"), "s1");
        EXPECT_FALSE(r.headers.contains("x-veskor-ticket"));
    }
    ASSERT_TRUE(waitUntil([&] { return registered(portal).size() >= before + 2; }));
    waitUntil([] { return false; }, 500);
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    const auto all = registered(portal);
    ASSERT_EQ(all.size(), before + 2);
    QSet<QString> tickets;
    for (std::size_t i = before; i < all.size(); ++i) {
        EXPECT_EQ(all[i].userid, "u1");
        EXPECT_EQ(all[i].sessionid, "s1");
        EXPECT_TRUE(ticketForm.match(all[i].ticket).hasMatch()) << all[i].ticket.toStdString();
        tickets.insert(all[i].ticket);
    }
    EXPECT_EQ(tickets.size(), 2) << "the same ticket twice";
}

} // namespace
