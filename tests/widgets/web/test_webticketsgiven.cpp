// Which navigations the portal is given tickets for, in real web views: a ticket a navigation
// left unused serves the next navigation into its session however often it is left, and also
// after the page went through another application; a frame's own navigation inside a page that is
// not a trusted application's registers nothing; and a request that takes a ticket left carries
// what is left of its life.
#include "webapplicationsfixture.h"

#include "portalmark.h"
#include "registrationgate.h"
#include "tbrowsercontrol.h"
#include "tbrowserpage.h"
#include "ttabnavigations.h"
#include "tticketpool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QUrl>

#include <functional>

using namespace webtest;

WebEnvironment* WebEnvironment::instance =
    static_cast<WebEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEnvironment));

namespace {

using portaltest::registered;
using portaltest::Registered;

class WebTicketsGiven : public WebApplicationsTest {
protected:
    void SetUp() override {
        WebApplicationsTest::SetUp();
        start(portal, 2);
    }
    // Runs script in tab 0's page once it has loaded, as the page's own script would.
    void run(const QString& script) {
        control(0)->page()->runJavaScript(
            "(function() { var go = function() { setTimeout(function() { " + script +
            " }, 0); }; if (document.readyState === 'complete') go();"
            " else window.addEventListener('load', go); })()");
    }
    static QString quoted(const QString& text) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    }
    nettest::Peer portal = recordingPortal("0");
};

// A navigation into application 0 that the page cancels each time it is made again leaves its
// ticket: the first one registered for it, each later one lent the ticket left before. However
// many times it is left, the next navigation that goes carries that one ticket, and the portal
// was given no other.
TEST_F(WebTicketsGiven, ATicketLeftAgainAndAgainServesTheNextNavigation) {
    struct Row {
        const char* name;
        int left;
    } rows[] = {{"left by the navigation it was registered for", 1},
                {"then lent to another navigation that leaves it", 2},
                {"lent and left three times", 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString title = "leaving" + QString::number(++pageCounter);
        screen->navigateTo(page(title, "http", host(0), "/app/"));
        ASSERT_TRUE(waitForTitle(0, title));
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        const std::size_t before = registered(portal).size();
        // The page is told of each cancelled navigation once, when it is made again, not while
        // its document holds it. The next one begins once the page has left the one before.
        run("window.seen = 0; navigation.addEventListener('navigate', function(e) {"
            " if (e.destination.url.indexOf('cancel=') < 0) return; e.preventDefault();"
            " document.title = 'left' + ++window.seen; });");
        for (int i = 1; i <= row.left; ++i) {
            run("location.href = " +
                quoted(page("t", "http", host(0), "/app/") + "&cancel=" + QString::number(i)) +
                ";");
            ASSERT_TRUE(waitForTitle(0, "left" + QString::number(i)));
        }
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        const std::vector<Registered> now = registered(portal);
        ASSERT_EQ(now.size(), before + 1) << "each left navigation registered one";
        const QString target = page("going", "http", host(0), "/app/");
        run("location.href = " + quoted(target) + ";");
        ASSERT_TRUE(waitForRequest(pathOf(target)));
        EXPECT_EQ(app().requestsTo(pathOf(target)).last().headers.value("x-veskor-ticket"),
                  now.back().ticket)
            << "the ticket left was lost";
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        EXPECT_EQ(registered(portal).size(), before + 1) << "the portal was given another";
    }
}

// A navigation of the navigation interface into application 0 with info and state, which the
// screen holds and then makes again by the interface in the page's own world: a page that has
// replaced the interface's methods by then does not take it elsewhere, and the ticket decided goes
// to its own address, and the portal is given no other ticket for application 0.
TEST_F(WebTicketsGiven, ANavigationMadeAgainInThePagesWorldCarriesItsTicketToItsOwnAddressOnly) {
    const struct Row {
        const char* name;
        QString script; // TO is the navigation's target, AWAY another address of application 0;
                        // a reload's target is the page
        bool reload;
    } rows[] = {
        {"navigate(), the methods replaced after it",
         "navigation.navigate(TO, {state: 1, info: 2});"
         " Navigation.prototype.navigate = navigation.navigate = function() {"
         "   location.href = AWAY; return navigation.reload(); };",
         false},
        {"reload(), the methods replaced after it",
         "navigation.reload({state: 3, info: 4});"
         " Navigation.prototype.reload = navigation.reload = function() {"
         "   location.href = AWAY; return {}; };",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString from = page("from", "http", host(0), "/app/");
        screen->navigateTo(from);
        ASSERT_TRUE(waitForTitle(0, "from"));
        // The ticket that the page's own load carried may reach the portal later.
        const QString fromTicket =
            app().requestsTo(pathOf(from)).value(0).headers.value("x-veskor-ticket");
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        const std::size_t before = registered(portal).size();
        const QString to = row.reload ? from : page("to", "http", host(0), "/app/");
        const QString away = page("away", "http", host(0), "/app/");
        const qsizetype toBefore = app().requestsTo(pathOf(to)).size();
        run("window.TO = " + quoted(to) + "; window.AWAY = " + quoted(away) + "; " + row.script);
        ASSERT_TRUE(waitUntil([&] { return app().requestsTo(pathOf(to)).size() > toBefore; }));
        ASSERT_TRUE(waitForTitle(0, row.reload ? "from" : "to"));
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        const std::vector<Registered> now = registered(portal);
        const auto ticketOf = [&](const QString& application) {
            for (std::size_t i = before; i < now.size(); ++i)
                if (now[i].sessionid == application && now[i].ticket != fromTicket)
                    return now[i].ticket;
            return QString();
        };
        const QString decided = ticketOf(session(0));
        ASSERT_FALSE(decided.isEmpty()) << "the navigation was not held for its ticket";
        EXPECT_TRUE(app().requestsTo(pathOf(away)).isEmpty()) << "the page took it elsewhere";
        EXPECT_EQ(app().requestsTo(pathOf(to)).last().headers.value("x-veskor-ticket"), decided);
        std::size_t forZero = 0;
        for (std::size_t i = before; i < now.size(); ++i)
            forZero += now[i].sessionid == session(0) && now[i].ticket != fromTicket;
        EXPECT_EQ(forZero, 1u) << "the portal was given another ticket for application 0";
    }
}

// A navigation of the navigation interface into application 0, with info and state, that its tab
// held for a ticket of its own and that ended without a request taking it: the page cancels it once
// it is made again, or a navigation to application 1 or a stop ends it while the portal registers
// its ticket. The page enters application 1, and from there application 0 again: that entry
// carries the ticket left, and the portal is asked for no other.
TEST_F(WebTicketsGiven, ATicketLeftInAnApplicationServesItsEntryAfterAnotherApplication) {
    // Each registration waits at the gate while the row takes its steps, which a loaded machine
    // may make longer than the client's usual bound.
    const int deadline = TTicketPool::timings().deadlineMs;
    TTicketPool::timings().deadlineMs = 30000;
    const auto restore = qScopeGuard([deadline] { TTicketPool::timings().deadlineMs = deadline; });
    const struct Row {
        const char* name;
        // Ends the navigation held into application 0, whose registration is the gate's
        // connection 1, and lets that registration through; toOne is application 1's page.
        std::function<bool(RegistrationGate&, const QString& toOne)> end;
        // The end went to application 1's page already.
        bool wentToOne;
        // The page goes there itself when it cancels the navigation made again.
        bool cancelGoesToOne = false;
    } rows[] = {
        {"the page cancels it when it is made again",
         [&](RegistrationGate& gate, const QString&) {
             gate.let(1);
             // The page's world made it again, with what the page gave it.
             return waitForTitle(0, "cancelled 1 2");
         },
         false},
        {"a navigation to application 1 ends it while its ticket registers",
         [&](RegistrationGate& gate, const QString& toOne) {
             run("location.href = " + quoted(toOne) + ";");
             TTabNavigations& navigations =
                 static_cast<TBrowserPage*>(control(0)->page())->navigations();
             const bool held = waitUntil([&] {
                 const auto given = navigations.documentsNavigation();
                 return given && given->url.host() == host(1);
             });
             gate.let(1);
             return held;
         },
         true},
        {"a stop ends it while its ticket registers",
         [&](RegistrationGate& gate, const QString&) {
             screen->navigateStop();
             gate.let(1);
             return true;
         },
         false},
        {"the page cancels it when it is made again and goes to application 1",
         [&](RegistrationGate& gate, const QString&) {
             gate.let(1);
             return true;
         },
         true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A logon of its own, whose registrations go through the gate in the order made.
        RegistrationGate gate(portal.port());
        screen->setServerInfo("127.0.0.1", gate.port(), 1);
        const std::size_t before = registered(portal).size();
        const QString from =
            page("from" + QString::number(++pageCounter), "http", host(0), "/app/");
        screen->navigateTo(from);
        ASSERT_TRUE(gate.arrived(0)) << "the load was not held for its ticket";
        gate.let(0);
        ASSERT_TRUE(waitForTitle(0, QUrl(from).query().section('=', 1)));
        const QString fromTicket =
            app().requestsTo(pathOf(from)).value(0).headers.value("x-veskor-ticket");
        ASSERT_FALSE(fromTicket.isEmpty());
        ASSERT_FALSE(portaltest::registrationOf(portal, fromTicket).ticket.isEmpty());
        const QString to = page("to", "http", host(0), "/app/") + "&cancel=1";
        const QString one = page("one" + QString::number(++pageCounter), "http", host(1), "/app/");
        run("window.ONE = " + (row.cancelGoesToOne ? quoted(one) : "null") +
            "; navigation.addEventListener('navigate', function(e) {"
            " if (e.destination.url.indexOf('cancel=') < 0) return; e.preventDefault();"
            " if (ONE) location.href = ONE;"
            " else document.title = 'cancelled ' + e.info + ' ' + e.destination.getState(); });"
            " var r = navigation.navigate(" +
            quoted(to) +
            ", {info: 1, state: 2});"
            " r.committed.catch(function() {}); r.finished.catch(function() {});");
        ASSERT_TRUE(gate.arrived(1)) << "the navigation was not held for its ticket";
        ASSERT_TRUE(row.end(gate, one));
        // The ticket left: the portal's one for application 0 other than the page's own.
        QString left;
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<Registered> now = registered(portal);
            for (std::size_t i = before; i < now.size(); ++i)
                if (now[i].sessionid == session(0) && now[i].ticket != fromTicket)
                    left = now[i].ticket;
            return !left.isEmpty();
        })) << "the ticket of the navigation that ended never reached the portal";
        if (!row.wentToOne)
            run("location.href = " + quoted(one) + ";");
        ASSERT_TRUE(gate.arrived(2)) << "the entry into application 1 was not held for its ticket";
        gate.let(2);
        ASSERT_TRUE(waitForTitle(0, QUrl(one).query().section('=', 1)));
        const QString again =
            page("again" + QString::number(++pageCounter), "http", host(0), "/app/");
        run("location.href = " + quoted(again) + ";");
        // It goes with the ticket left, or waits for one of its own at the gate.
        ASSERT_TRUE(waitUntil(
            [&] { return !app().requestsTo(pathOf(again)).isEmpty() || gate.arrived(3, 0); }));
        const bool another = gate.arrived(3, 0);
        EXPECT_FALSE(another) << "the entry into application 0 had the portal register another";
        if (another)
            gate.let(3);
        ASSERT_TRUE(waitForRequest(pathOf(again)));
        EXPECT_EQ(app().requestsTo(pathOf(again)).first().headers.value("x-veskor-ticket"), left)
            << "the entry into application 0 did not take the ticket left";
        ASSERT_TRUE(waitForTitle(0, QUrl(again).query().section('=', 1)));
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        const std::vector<Registered> now = registered(portal);
        std::size_t forZero = 0;
        for (std::size_t i = before; i < now.size(); ++i)
            forZero += now[i].sessionid == session(0);
        EXPECT_EQ(forZero, 2u)
            << "application 0 had other tickets than its page's and the one left";
    }
}

// A page that is not a trusted application's, with a frame whose own document sends it on to a
// base address of application 0: the frame's request carries nothing, and the portal is given
// no ticket for it.
TEST_F(WebTicketsGiven, AFramesOwnNavigationInAnOutsidePageRegistersNothing) {
    struct Row {
        const char* name;
        // The frame's document, given the address it goes to.
        std::function<QString(const QString&)> frame;
    } rows[] = {
        {"its script's location",
         [&](const QString& to) {
             return page("frame", "http", host(0), "/free/") + "&go=" + QUrl::toPercentEncoding(to);
         }},
        {"its link followed",
         [&](const QString& to) {
             return page("frame", "http", host(0), "/free/") +
                    "&click=1&next=" + QUrl::toPercentEncoding(to);
         }},
        {"an outside frame's script",
         [&](const QString& to) {
             return page("frame", "http", "outside.localhost") +
                    "&go=" + QUrl::toPercentEncoding(to);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        const std::size_t before = registered(portal).size();
        const QString to = page("t", "http", host(0), "/app/");
        const QString title = "outside" + QString::number(++pageCounter);
        screen->navigateTo(page(title, "http", "outside.localhost") +
                           "&frame=" + QUrl::toPercentEncoding(row.frame(to)));
        ASSERT_TRUE(waitForTitle(0, title));
        ASSERT_TRUE(waitForRequest(pathOf(to)));
        EXPECT_EQ(app().requestsTo(pathOf(to)).last().headers.value("x-veskor-ticket"), "");
        ASSERT_TRUE(portalCaughtUp(portal, 1));
        EXPECT_EQ(registered(portal).size(), before) << "a ticket was registered for it";
    }
}

// A frame's request that takes a ticket a navigation left carries what is left of that ticket's
// life since its registration, not a whole life from the request: its redirect, answered after
// the portal may have forgotten the ticket, is stopped. A ticket's minute is scaled to 6 s.
TEST_F(WebTicketsGiven, ARedirectOfALeftTicketsRequestEndsWithTheTicketsLife) {
    const int life = TTicketPool::timings().lifeMs;
    TTicketPool::timings().lifeMs = 6000;
    const auto restore = qScopeGuard([life] { TTicketPool::timings().lifeMs = life; });
    const QString title = "leaving" + QString::number(++pageCounter);
    screen->navigateTo(page(title, "http", host(0), "/app/"));
    ASSERT_TRUE(waitForTitle(0, title));
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    run("navigation.addEventListener('navigate', function(e) {"
        " if (e.destination.url.indexOf('cancel=') < 0) return; e.preventDefault();"
        " if (++window.seen === 1) document.title = 'left'; }); window.seen = 0;");
    run("location.href = " + quoted(page("t", "http", host(0), "/app/") + "&cancel=1") + ";");
    ASSERT_TRUE(waitForTitle(0, "left"));
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    const QString left = registered(portal).back().ticket;
    // A third of its life gone, the page's frame takes it; the frame's server answers with a
    // redirect 5 s later: past the ticket's life since its registration, within a whole life
    // from the frame's request.
    waitUntil([] { return false; }, 2000);
    const QString target = page("after", "http", host(0), "/app/");
    const QString from = app().url("/app/" + QString::number(++pageCounter) +
                                       "/redirect?wait=5&to=" + QUrl::toPercentEncoding(target),
                                   "http", host(0));
    run("var f = document.createElement('iframe'); f.src = " + quoted(from) +
        "; document.body.appendChild(f);");
    ASSERT_TRUE(waitForRequest(pathOf(from)));
    // The case is what it claims: the frame's request took the ticket left.
    ASSERT_EQ(app().requestsTo(pathOf(from)).first().headers.value("x-veskor-ticket"), left);
    // Its redirect is answered before that of a frame asked for after it from a server as
    // slow, whose redirect goes anywhere.
    const QString sentinel = page("sentinel", "http", "outside.localhost");
    const QString later = app().url("/p/" + QString::number(++pageCounter) +
                                        "/redirect?wait=6&to=" + QUrl::toPercentEncoding(sentinel),
                                    "http", "outside.localhost");
    run("var g = document.createElement('iframe'); g.src = " + quoted(later) +
        "; document.body.appendChild(g);");
    ASSERT_TRUE(waitForRequest(pathOf(sentinel), 30000));
    EXPECT_TRUE(app().requestsTo(pathOf(target)).isEmpty())
        << "the redirect went on with the ticket past its life";
}

// The screen's load into application 0 is decided with a ticket of its own, and the ticket hosts
// change before its request leaves, so that the request draws none: the ticket is given back, and
// the next entry into application 0 carries it; the portal is given no other.
TEST_F(WebTicketsGiven, ATicketItsRequestCannotCarryIsGivenBack) {
    nettest::Peer own = recordingPortal();
    RegistrationGate registrations(own.port());
    screen->setServerInfo("127.0.0.1", registrations.port(), 1);
    const QString first = page("first", "http", host(0), "/app/");
    screen->navigateTo(first);
    ASSERT_TRUE(registrations.arrived(0)) << "the load was not held for its ticket";
    screen->setTicketHosts({host(1)});
    registrations.let(0);
    ASSERT_TRUE(waitForRequest(pathOf(first)));
    // The case is what it claims: the request went without the ticket decided for it.
    EXPECT_EQ(app().requestsTo(pathOf(first)).first().headers.value("x-veskor-ticket"), "");
    ASSERT_TRUE(portalCaughtUp(own, 1));
    ASSERT_EQ(registered(own).size(), 1u);
    const QString decided = registered(own).back().ticket;
    screen->setTicketHosts({host(0), host(1)});
    const QString next = page("next", "http", host(0), "/app/");
    screen->navigateTo(next);
    ASSERT_TRUE(waitForRequest(pathOf(next)));
    EXPECT_EQ(app().requestsTo(pathOf(next)).first().headers.value("x-veskor-ticket"), decided)
        << "the ticket decided was lost";
    EXPECT_FALSE(registrations.arrived(1, 0)) << "the portal was given another";
}

} // namespace
