// A tab whose render process ended, killed as the system would kill it, in real web views: the
// page is requested again once, or the tab says why not, and what the ended document held is
// loaded or reported.
#include "webapplicationsfixture.h"

#include "registrationgate.h"
#include "tbrowsercontrol.h"
#include "webdeskevents.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QWebEnginePage>

#include <signal.h>
#include <unistd.h>

#include <iostream>

using namespace webtest;

WebEnvironment* WebEnvironment::instance =
    static_cast<WebEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEnvironment));

namespace {

// How the page shown was reached, how often its process is killed and with what bound for an end
// that comes again.
struct Ending {
    const char* name;
    enum Reached { get, post, postRedirected, loading } reached;
    int endedAgainMs;
    int kills;
    // How many of the kills bring a new request; after the others the tab says this.
    int requestedAgain;
    const char* says;
};

class WebRenderEnd : public WebApplicationsTest {
protected:
    void TearDown() override {
        TBrowserControl::timings().endedAgainMs = endedAgain;
        WebApplicationsTest::TearDown();
    }
    const int endedAgain = TBrowserControl::timings().endedAgainMs;

    // Kills tab 0's render process and waits until its page has heard of the end.
    bool killRenderProcess() {
        QWebEnginePage* page = control(0)->page();
        const qint64 pid = page->renderProcessPid();
        if (pid <= 0) {
            std::cout << "[ NOTE     ] tab 0 has no render process\n";
            return false;
        }
        bool ended = false;
        const auto heard =
            QObject::connect(page, &QWebEnginePage::renderProcessTerminated, [&] { ended = true; });
        ::kill(pid_t(pid), SIGKILL);
        const bool done = waitUntil([&] { return ended; }, 20000);
        QObject::disconnect(heard);
        return done;
    }
    // What tab says over its page, once it says it; empty when it says nothing.
    QString said(int timeoutMs = 20000, int tab = 0) {
        QLabel* note = nullptr;
        waitUntil(
            [&] {
                note = control(tab) ? control(tab)->findChild<QLabel*>("pageEnded") : nullptr;
                return note && note->isVisible();
            },
            timeoutMs);
        return note && note->isVisible() ? note->text() : QString();
    }
    // A request that must not come has had time to.
    static void settle() {
        waitUntil([] { return false; }, 1500);
    }
    // Whether tab 0 shows a live document titled title (the ended one keeps its title); waits.
    bool showsLive(const QString& title) {
        return waitUntil(
            [&] {
                if (control(0)->page()->renderProcessPid() <= 0)
                    return false;
                QVariant seen;
                control(0)->page()->runJavaScript("document.title",
                                                  [&](const QVariant& value) { seen = value; });
                waitUntil([&] { return seen.isValid(); }, 2000);
                return seen.toString() == title;
            },
            20000);
    }
    // Shows url in tab 0 and waits for its title.
    bool show(const QString& url) {
        screen->navigateTo(url);
        return waitForTitle(0, QUrl(url).query().section("title=", 1).section('&', 0, 0));
    }
    // The page reached as row says, killed as it says: shown again, or the tab says why not.
    void ends(const Ending& row) {
        TBrowserControl::timings().endedAgainMs = row.endedAgainMs;
        nettest::Peer portal = recordingPortal();
        start(portal, 1);
        // The page that is shown, and the path that a request to show it again goes to.
        const QString shown = page("shown", "http", "127.0.0.1");
        QString path = pathOf(shown);
        switch (row.reached) {
        case Ending::get:
            ASSERT_TRUE(show(shown));
            break;
        case Ending::post:
            screen->navigateTo(postingForm(shown));
            ASSERT_TRUE(waitForTitle(0, "shown"));
            ASSERT_EQ(app().requestsTo(path).last().method, "POST");
            break;
        case Ending::loading:
            // Killed while the next page's request waits for its answer.
            ASSERT_TRUE(show(page("before", "http", "127.0.0.1")));
            screen->navigateTo(shown + "&wait=2");
            ASSERT_TRUE(waitForRequest(path));
            break;
        case Ending::postRedirected: {
            const QString redirect = app().url("/r" + QString::number(++pageCounter) + "/redirect",
                                               "http", "127.0.0.1") +
                                     "?status=303&to=" + QUrl::toPercentEncoding(shown);
            screen->navigateTo(postingForm(redirect));
            ASSERT_TRUE(waitForTitle(0, "shown"));
            ASSERT_EQ(app().requestsTo(pathOf(redirect)).last().method, "POST");
            ASSERT_EQ(app().requestsTo(path).last().method, "GET");
            break;
        }
        }
        for (int kill = 0; kill < row.kills; ++kill) {
            SCOPED_TRACE("kill " + std::to_string(kill + 1));
            const qsizetype before = app().requestsTo(path).size();
            ASSERT_TRUE(killRenderProcess());
            if (kill < row.requestedAgain) {
                ASSERT_TRUE(
                    waitUntil([&] { return app().requestsTo(path).size() == before + 1; }, 20000))
                    << "not requested again";
                EXPECT_EQ(app().requestsTo(path).last().method, "GET");
                ASSERT_TRUE(showsLive("shown")) << "not shown again";
                EXPECT_EQ(tabText(0), "shown");
                EXPECT_EQ(said(0), QString());
                continue;
            }
            const QString text = said();
            EXPECT_TRUE(text.startsWith(QString(row.says) + ".")) << text.toStdString();
            EXPECT_TRUE(text.contains(pathOf(shown))) << text.toStdString();
            EXPECT_TRUE(QString(row.says).startsWith(tabText(0).chopped(3)) ||
                        tabText(0) == row.says)
                << tabText(0).toStdString();
            settle();
            EXPECT_EQ(app().requestsTo(path).size(), before) << "sent again";
        }
    }

    // A form page of the application that posts itself to action at once.
    QString postingForm(const QString& action) {
        return app().url("/f" + QString::number(++pageCounter) + "/form") +
               "?submit=1&title=form&action=" + QUrl::toPercentEncoding(action);
    }
};

// The page is requested again (a GET, at most once within the bound) and shown, or the tab says
// why not, in its label and over its page, and sends nothing.
TEST_F(WebRenderEnd, ThePageComesAgainOrTheTabSaysWhyNot) {
    const Ending rows[] = {
        Ending{"get", Ending::get, 60000, 1, 1, ""},
        Ending{"getEndedAgainSoon", Ending::get, 60000, 2, 1, "Die Seite wurde beendet"},
        Ending{"getEndedAgainAfterTheBound", Ending::get, 0, 2, 2, ""},
        Ending{"post", Ending::post, 60000, 1, 0,
               "Die Seite wurde beendet; das Formular wurde nicht erneut gesendet"},
        Ending{"postRedirectedToAGet", Ending::postRedirected, 60000, 1, 1, ""},
        Ending{"whileTheNextPageLoads", Ending::loading, 60000, 1, 1, ""}};
    for (const Ending& row : rows) {
        SCOPED_TRACE(row.name);
        ends(row);
        screen.reset();
        WebScreenTest::SetUp();
    }
}

// A navigation that the document holds for its ticket when its render process ends: a link's
// goes, as the tab's own load with a ticket of its own; a form's post, whose body ended with
// the document, is reported and never sent.
TEST_F(WebRenderEnd, ANavigationTheDocumentHeldGoesOrIsReported) {
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "a form's post" : "a link");
        nettest::Peer portal = recordingPortal();
        RegistrationGate gate(portal.port());
        start(gate.port(), 1);
        ASSERT_TRUE(show(page("before", "http", "127.0.0.1")));
        const QString held = page("held", "http", host(0), "/app/");
        const QString target = QJsonDocument(QJsonArray{held}).toJson();
        control(0)->page()->runJavaScript(
            post ? "var f = document.createElement('form'); f.method = 'post'; f.action = " +
                       target +
                       "[0]; f.innerHTML = '<input name=q value=1>';"
                       " document.body.appendChild(f); f.requestSubmit();"
                 : "location.href = " + target + "[0];");
        // Its ticket's registration waits at the gate: the document holds the navigation.
        ASSERT_TRUE(gate.arrived(0)) << "not held";
        ASSERT_TRUE(killRenderProcess());
        // Every registration goes through from now on.
        int let = 0;
        const auto letThrough = [&] {
            while (gate.arrived(let, 0))
                gate.let(let++);
        };
        if (!post) {
            ASSERT_TRUE(waitUntil(
                [&] {
                    letThrough();
                    return !app().requestsTo(pathOf(held)).isEmpty();
                },
                20000))
                << "the held link never went";
            EXPECT_EQ(app().requestsTo(pathOf(held)).last().method, "GET");
            EXPECT_FALSE(
                app().requestsTo(pathOf(held)).last().headers.value("x-veskor-ticket").isEmpty());
            EXPECT_TRUE(showsLive("held"));
        } else {
            QString text;
            waitUntil(
                [&] {
                    letThrough();
                    text = said(0);
                    return !text.isEmpty();
                },
                20000);
            EXPECT_TRUE(
                text.startsWith("Die Seite wurde beendet; das Formular wurde nicht gesendet."))
                << text.toStdString();
            EXPECT_TRUE(text.contains(pathOf(held))) << text.toStdString();
            EXPECT_TRUE(tabText(0).startsWith("Die Seite wurde beendet"))
                << tabText(0).toStdString();
            waitUntil(
                [&] {
                    letThrough();
                    return false;
                },
                1500);
            EXPECT_TRUE(app().requestsTo(pathOf(held)).isEmpty())
                << "the post went without its body";
        }
        screen.reset();
        WebScreenTest::SetUp();
    }
}

// The page whose request asked the window for a signature: the signing goes on in the window, and
// the tab neither asks for it again nor sends the request once more; it says so.
TEST_F(WebRenderEnd, ASigningRequestIsNotSentAgain) {
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    const QString signing = page("signing", "http", host(0), "/app/") + "&guirequest=1";
    ASSERT_TRUE(show(signing));
    ASSERT_TRUE(
        waitUntil([&] { return recorder.withCode(WebDeskEvent::startGuiConnector).size() == 1; }));
    ASSERT_TRUE(killRenderProcess());
    const QString text = said();
    EXPECT_TRUE(
        text.startsWith("Die Seite wurde beendet; die Anfrage wurde nicht erneut gesendet."))
        << text.toStdString();
    settle();
    EXPECT_EQ(app().requestsTo(pathOf(signing)).size(), 1);
    EXPECT_EQ(recorder.withCode(WebDeskEvent::startGuiConnector).size(), 1);
}

// The engine cannot start a render process any more (its zygotes, which fork every render
// process, are gone, as when they cannot fork): the tab whose process ends and a new tab say so
// instead of staying blank. Alone in its program: the engine starts no page after it.
TEST_F(WebRenderEnd, NoRenderProcessCanStart) {
    nettest::Peer portal = recordingPortal();
    start(portal, 2);
    const QString shown = page("shown", "http", "127.0.0.1");
    ASSERT_TRUE(show(shown));
    // Only this program's own: the engine's browser runs in it.
    int killed = 0;
    for (const QString& pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        QFile command("/proc/" + pid + "/cmdline");
        if (!stat.open(QIODevice::ReadOnly) || !command.open(QIODevice::ReadOnly))
            continue;
        // The parent follows the name in parentheses and the state.
        const QByteArray fields = stat.readAll();
        const qint64 parent =
            fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
        if (parent == ::getpid() && command.readAll().contains("--type=zygote")) {
            ::kill(pid.toInt(), SIGKILL);
            ++killed;
        }
    }
    ASSERT_GT(killed, 0) << "no zygote of the engine's";
    ASSERT_TRUE(killRenderProcess());
    const QString text = said();
    EXPECT_TRUE(text.startsWith("Die Seite wurde beendet.")) << text.toStdString();
    EXPECT_TRUE(text.contains(pathOf(shown))) << text.toStdString();
    EXPECT_EQ(tabText(0), "Die Seite wurde beendet");
    const QString next = page("next", "http", "127.0.0.1");
    screen->registerNewBrowser(next);
    ASSERT_NE(control(1), nullptr);
    const QString newTab = said(20000, 1);
    EXPECT_TRUE(newTab.startsWith("Die Seite wurde beendet.")) << newTab.toStdString();
    EXPECT_TRUE(newTab.contains(pathOf(next))) << newTab.toStdString();
    EXPECT_EQ(tabText(1), "Die Seite wurde beendet");
}

} // namespace
