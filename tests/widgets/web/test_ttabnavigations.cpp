// Every navigation of a tab from the screen's decision on, driven without a browser:
// - the top frame's held navigation goes with its ticket once its registration has ended well,
//   without it once the registration failed or its own bound has passed, and never once the tab
//   was navigated otherwise, stopped or closed, or the logon changed;
// - a decided record goes with the navigation it was decided for and its request, once, and with
//   no other navigation to the same address; a navigation that the document makes again after
//   its record ended is not sent; a record is only good in its own logon, for its own session and
//   while its ticket is fresh;
// - a frame's request takes its record once, by its whole address and only when it names no
//   request of its own; one that never comes gives its ticket back by itself;
// - whatever ends a record that no request carried gives back, once, the registration it waits
//   for or the ticket it was given.
#include "ttabnavigations.h"

#include "waituntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace {

const QUrl kTo("https://app.example/entry?x=1");

// byDocument: a navigation the document holds and makes again itself; else the screen's own.
TNavigationRecord recordOf(bool byDocument, const QString& ticket, const QUrl& url = kTo) {
    TNavigationRecord r;
    r.byDocument = byDocument;
    r.url = url;
    r.sessionid = "s1";
    r.logon = 1;
    r.ticket = ticket;
    r.fresh = QDeadlineTimer(60000);
    return r;
}

class TabNavigations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_ttabnavigations";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    // One tab's navigations, and what their records gave back: a ticket, or "#n" for the
    // registration numbered n.
    struct Tab {
        Tab() {
            QObject::connect(&navigations, &TTabNavigations::recordLeft,
                             [this](quint64 registration, const QString& ticket) {
                                 left.append(registration ? "#" + QString::number(registration)
                                                          : ticket);
                             });
        }
        // Before the navigations, which give back what is left as they end.
        QStringList left;
        TTabNavigations navigations;
    };

    void SetUp() override { clock.start(); }

    // Lets timers run for ms.
    static void pass(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Holds tab's navigation to url for registration, whose ticket is "T<registration>"; what
    // went is noted as "url+ticket" ("url-" without one).
    void hold(Tab& tab, const QString& url, quint64 registration, int boundMs) {
        TNavigationRecord waiting = recordOf(false, QString(), QUrl("https://app.example/" + url));
        waiting.registration = registration;
        following[registration] = {&tab, 0};
        following[registration].key = tab.navigations.holdTop(
            waiting, "T" + QString::number(registration), boundMs,
            [this, &tab, url](const TNavigationRecord& record) {
                went.append({&tab,
                             url + (record.ticket.isEmpty() ? QString("-") : "+" + record.ticket),
                             clock.elapsed()});
            });
    }
    // The pool's news of a registration reaches the navigation that waits for it, as the gate
    // follows it, when its tab is still among tabs.
    void registrationEnded(const std::vector<Tab*>& tabs, quint64 registration, bool sent) {
        const auto at = following.find(registration);
        if (at == following.end())
            return;
        for (Tab* tab : tabs)
            if (tab == at->second.tab)
                tab->navigations.registrationEnded(at->second.key, sent);
    }

    QString wentOf(const Tab& tab) const {
        QStringList urls;
        for (const Went& w : went)
            if (w.tab == &tab)
                urls.append(w.url);
        return urls.join(',');
    }

    // A navigation to url begins and, unless refused, goes; the ticket its request then takes.
    static QString navigate(TTabNavigations& navigations, const QUrl& url, bool screens,
                            bool history) {
        if (navigations.start(url, screens, history) == TTabNavigations::Start::refused)
            return "refused";
        navigations.goes(url, screens, history);
        const auto taken = navigations.take(url);
        return taken ? taken->ticket : QString();
    }

    // A navigation that its frame's document holds, decided with a ticket lent to it.
    static void frameDecided(TTabNavigations& navigations, const QUrl& url, const QString& ticket) {
        navigations.waitFrame(recordOf(false, ticket, url), QString(), 1500, false);
    }

    struct Went {
        const Tab* tab;
        QString url;
        qint64 at;
    };
    struct Following {
        Tab* tab;
        int key;
    };
    QElapsedTimer clock;
    QList<Went> went;
    // Each registration held for, by the navigation that waits for it.
    std::map<quint64, Following> following;
};

// --- the top frame's held navigation ----------------------------------------------------------

TEST_F(TabNavigations, AHeldNavigationGoesWithItsOwnTicketOnceItsRegistrationHasEnded) {
    Tab tab1;
    Tab tab2;
    const std::vector<Tab*> tabs{&tab1, &tab2};
    hold(tab1, "a", 1, 10000);
    hold(tab2, "b", 2, 10000);
    EXPECT_TRUE(went.isEmpty());
    EXPECT_TRUE(tab1.navigations.topHeld());
    registrationEnded(tabs, 7, true);
    EXPECT_TRUE(went.isEmpty()) << "went for another registration";
    registrationEnded(tabs, 2, true);
    EXPECT_EQ(wentOf(tab2), "b+T2");
    EXPECT_TRUE(wentOf(tab1).isEmpty());
    // A failed registration: the navigation goes at once, without the ticket the portal lacks;
    // the pool has given its credit back already.
    registrationEnded(tabs, 1, false);
    EXPECT_EQ(wentOf(tab1), "a-");
    EXPECT_FALSE(tab1.navigations.topHeld());
    // Each goes once.
    registrationEnded(tabs, 1, true);
    EXPECT_EQ(went.size(), 2);
    EXPECT_TRUE(tab1.left.isEmpty());
    EXPECT_TRUE(tab2.left.isEmpty());
}

// Each navigation keeps its bound from when it was held: navigations held later, on any tab,
// never push back one already waiting, and none goes before its own bound has passed (its timer
// keeps to the millisecond). At the bound it goes without its ticket, and its registration is
// given back as no longer wanted.
TEST_F(TabNavigations, AHeldNavigationGoesWithoutItsTicketWhenItsOwnBoundHasPassed) {
    struct Row {
        const char* name;
        int boundMs;
        // When each tab's navigation is held, one tab each.
        std::vector<int> startsMs;
    } rows[] = {
        {"one navigation", 200, {0}},
        // A second between holds: the margin a loaded machine keeps for a timer's late run.
        {"navigations at staggered times on three tabs", 2000, {0, 1000, 2000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        went.clear();
        std::vector<std::unique_ptr<Tab>> tabs;
        std::vector<qint64> began;
        clock.start();
        for (const int start : row.startsMs) {
            pass(start - static_cast<int>(clock.elapsed()));
            tabs.push_back(std::make_unique<Tab>());
            began.push_back(clock.elapsed());
            hold(*tabs.back(), "page", tabs.size(), row.boundMs);
        }
        ASSERT_TRUE(waitUntil([&] { return went.size() == qsizetype(tabs.size()); }, 10000));
        std::vector<Tab*> all;
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            SCOPED_TRACE("navigation " + std::to_string(i));
            all.push_back(tabs[i].get());
            EXPECT_EQ(wentOf(*tabs[i]), "page-");
            EXPECT_EQ(tabs[i]->left, QStringList{"#" + QString::number(i + 1)});
            const qint64 at = went[qsizetype(i)].at;
            std::cout << "[ FIGURES  ] " << row.name << ": navigation " << i << " held at "
                      << began[i] << " ms, went at " << at << " ms\n";
            EXPECT_GE(at - began[i], row.boundMs) << "went before its bound";
            if (i + 1 < tabs.size()) {
                EXPECT_LT(at, began[i + 1] + row.boundMs) << "waited for a later one's bound";
            }
        }
        // A registration that ends after the bound sends nothing more and gives back nothing
        // more.
        for (std::size_t i = 1; i <= tabs.size(); ++i)
            registrationEnded(all, i, true);
        EXPECT_EQ(went.size(), qsizetype(tabs.size()));
        for (const auto& tab : tabs)
            EXPECT_EQ(tab->left.size(), 1);
    }
}

// A held navigation ends without going: its tab is navigated otherwise (held again), stopped, or
// the logon changed, or the tab closed. Each one's registration is given back at once, so that
// the portal is not asked for it or its ticket is ready for another request; another tab's
// navigation still goes.
TEST_F(TabNavigations, DroppedNavigationsNeverGo) {
    struct Row {
        const char* name;
        std::function<void(Tab&)> end;
        QString went;
        QStringList left;
    } rows[] = {
        {"the tab held another navigation",
         [this](Tab& t) { hold(t, "after", 3, 200); },
         "after+T3",
         {"#1"}},
        {"the tab went back or forth", [](Tab& t) { t.navigations.dropHeldTop(); }, "", {"#1"}},
        {"the tab stopped, or the logon changed",
         [](Tab& t) { t.navigations.endAll(); },
         "",
         {"#1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        went.clear();
        Tab tab;
        Tab other;
        QStringList closedLeft;
        {
            Tab closed;
            hold(closed, "x", 4, 200);
            hold(tab, "session page", 1, 200);
            hold(other, "other", 2, 200);
            row.end(tab);
            QObject::disconnect(&closed.navigations, nullptr, nullptr, nullptr);
            QObject::connect(&closed.navigations, &TTabNavigations::recordLeft,
                             [&closedLeft](quint64 registration, const QString&) {
                                 closedLeft.append("#" + QString::number(registration));
                             });
        }
        // The closed tab's registration was given back as it closed.
        EXPECT_EQ(closedLeft, QStringList{"#4"});
        for (quint64 registration : {1, 2, 3, 4})
            registrationEnded({&tab, &other}, registration, true);
        pass(400);
        EXPECT_EQ(wentOf(tab), row.went);
        EXPECT_EQ(wentOf(other), "other+T2");
        EXPECT_FALSE(tab.navigations.topHeld());
        EXPECT_EQ(tab.left, row.left);
        EXPECT_TRUE(other.left.isEmpty());
    }
}

// A held navigation whose registration ended is the tab's decided one whatever sends it: when
// nothing sends it (its tab or document went meanwhile), what ends it later still gives its ticket
// back, and when it goes its request takes it.
TEST_F(TabNavigations, AHeldNavigationThatWentIsDecidedAndKeepsItsTicketUntilItEnds) {
    const QUrl url("https://app.example/page");
    struct Row {
        const char* name;
        std::function<QString(Tab&)> then; // the ticket its request took
        QString took;
        QStringList left;
    } rows[] = {
        {"its navigation begins",
         [&](Tab& t) { return navigate(t.navigations, url, true, false); },
         "T1",
         {}},
        {"nothing sent it, the tab stopped",
         [](Tab& t) {
             t.navigations.endAll();
             return QString();
         },
         "",
         {"T1"}},
        {"nothing sent it, the screen decided another",
         [](Tab& t) {
             t.navigations.decide(recordOf(false, "U"));
             return QString();
         },
         "",
         {"T1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        went.clear();
        Tab tab;
        hold(tab, "page", 1, 10000);
        registrationEnded({&tab}, 1, true);
        ASSERT_EQ(wentOf(tab), "page+T1");
        EXPECT_FALSE(tab.navigations.topHeld());
        EXPECT_EQ(row.then(tab), row.took);
        EXPECT_EQ(tab.left, row.left);
    }
}

// --- the top frame's decided navigation -------------------------------------------------------

// Which navigation to the decided address takes the record: the screen's own load takes the
// screen's record, the document's navigation made again takes the document's; a navigation of
// any other kind to the same address goes without it, and the record gives its ticket back.
TEST_F(TabNavigations, ARecordGoesWithTheNavigationItWasDecidedFor) {
    struct Row {
        const char* name;
        bool byDocument; // else the screen's own load
        bool made;       // the document said it is making it
        bool screens;    // the navigation that begins
        bool history;
        bool takes;
    } rows[] = {
        {"the screen's load takes the screen's record", false, false, true, false, true},
        {"the document's navigation does not take the screen's", false, false, false, false, false},
        {"going back does not take the screen's", false, false, false, true, false},
        {"the document's navigation made again takes its record", true, true, false, false, true},
        {"the document's before it said it makes it again does not", true, false, false, false,
         false},
        {"the screen's load does not take the document's", true, true, true, false, false},
        {"going back does not take the document's", true, true, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab;
        const int key = tab.navigations.decide(recordOf(row.byDocument, "T"));
        if (row.made)
            tab.navigations.madeAgain(key);
        EXPECT_EQ(navigate(tab.navigations, kTo, row.screens, row.history), row.takes ? "T" : "");
        EXPECT_EQ(tab.left, row.takes ? QStringList() : QStringList{"T"});
        // Whatever happened, nothing is left for a later request.
        EXPECT_FALSE(tab.navigations.take(kTo));
    }
}

// A record waits for its request at its address, the fragment aside, and is taken once.
TEST_F(TabNavigations, ItsRequestTakesItOnceAtItsAddress) {
    Tab tab;
    tab.navigations.decide(recordOf(false, "T", QUrl("https://app.example/entry?x=1#part")));
    ASSERT_EQ(tab.navigations.start(kTo, true, false), TTabNavigations::Start::decided);
    tab.navigations.goes(kTo, true, false);
    EXPECT_FALSE(tab.navigations.take(QUrl("https://app.example/other")));
    const auto taken = tab.navigations.take(kTo);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->ticket, "T");
    EXPECT_FALSE(tab.navigations.take(kTo));
    EXPECT_TRUE(tab.left.isEmpty());
}

// A later decision, a stop or another logon end a record and give its ticket back; the
// document's navigation that it then makes again anyway is not sent, also when it had said it
// was making it before, so that it cannot replace what came after it. Refused once, or once
// another document has begun, or when the document said it will not make it, a navigation of
// the page to that address goes as any other; going back or forth is never refused.
TEST_F(TabNavigations, WhatEndsARecordGivesItsTicketBack) {
    const QUrl other("https://app.example/b");
    struct Row {
        const char* name;
        bool madeFirst;
        std::function<void(TTabNavigations&, int key)> end;
        bool refused;
    } rows[] = {
        {"a later decision", false,
         [&](TTabNavigations& n, int) { n.decide(recordOf(true, "U", other)); }, true},
        {"a later decision after the document said it makes it", true,
         [&](TTabNavigations& n, int) { n.decide(recordOf(true, "U", other)); }, true},
        {"a stop or another logon", true, [](TTabNavigations& n, int) { n.endAll(); }, true},
        {"the document will not make it", true, [](TTabNavigations& n, int key) { n.notMade(key); },
         false},
        {"another document began", true,
         [](TTabNavigations& n, int) {
             n.endAll();
             n.documentBegun();
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab;
        const int key = tab.navigations.decide(recordOf(true, "T"));
        if (row.madeFirst)
            tab.navigations.madeAgain(key);
        row.end(tab.navigations, key);
        EXPECT_EQ(tab.left, QStringList{"T"});
        // Going back there is never refused.
        EXPECT_EQ(tab.navigations.start(kTo, false, true), TTabNavigations::Start::undecided);
        // The document's navigation made again now, whatever it said before, with a fragment
        // of its own (the engine's request has none).
        tab.navigations.madeAgain(key);
        EXPECT_EQ(navigate(tab.navigations, QUrl(kTo.toString() + "#part"), false, false),
                  row.refused ? "refused" : "");
        EXPECT_EQ(navigate(tab.navigations, kTo, false, false), "");
    }
}

// A navigation that went and whose request never came ends with the next one, and with a stop.
TEST_F(TabNavigations, ARecordWhoseRequestNeverCameEnds) {
    Tab tab;
    tab.navigations.decide(recordOf(false, "T"));
    ASSERT_EQ(tab.navigations.start(kTo, true, false), TTabNavigations::Start::decided);
    tab.navigations.goes(kTo, true, false);
    const QUrl next("https://app.example/next");
    tab.navigations.decide(recordOf(false, "U", next));
    ASSERT_EQ(tab.navigations.start(next, true, false), TTabNavigations::Start::decided);
    tab.navigations.goes(next, true, false);
    EXPECT_EQ(tab.left, QStringList{"T"});
    EXPECT_FALSE(tab.navigations.take(kTo));
    tab.navigations.endAll();
    EXPECT_EQ(tab.left, (QStringList{"T", "U"}));
    EXPECT_FALSE(tab.navigations.take(next));
}

// A record is good only in the logon it was decided in, for its session, and while its ticket is
// fresh; one without a ticket does not age.
TEST(NavigationRecord, IsGoodOnlyInItsLogonForItsSessionWhileFresh) {
    struct Row {
        const char* name;
        int logon;
        QString sessionid;
        QString ticket;
        int lifeMs;
        bool good;
    } rows[] = {
        {"its logon and session", 1, "s1", "T", 60000, true},
        {"another logon", 2, "s1", "T", 60000, false},
        {"another session", 1, "s2", "T", 60000, false},
        {"a ticket past its life", 1, "s1", "T", 0, false},
        {"no ticket, past the life", 1, "s1", "", 0, true},
    };
    for (const Row& row : rows) {
        TNavigationRecord r = recordOf(false, row.ticket);
        r.fresh = QDeadlineTimer(row.lifeMs);
        EXPECT_EQ(r.validFor(row.logon, row.sessionid), row.good) << row.name;
    }
}

// --- the screen's own load --------------------------------------------------------------------

// The screen's own load is watched from when it went until its document commits, whatever its
// record did meanwhile: taken by its request or ended with the logon, it still is made again when
// it does not commit in its bound, and only then said. A load that committed, was stopped, or that
// another navigation replaced before it went is not; one held for its ticket is not replaced by
// another navigation that goes before it, nor is the load made again by the first one's stop.
TEST_F(TabNavigations, TheScreensLoadIsMadeAgainWhenItsDocumentDoesNotCommitInItsBound) {
    struct BoundShortened {
        BoundShortened() { TTabNavigations::timings().commitBoundMs = 300; }
        ~BoundShortened() { TTabNavigations::timings().commitBoundMs = kept; }
        const int kept = TTabNavigations::timings().commitBoundMs;
    } shortened;
    // The engine writes the address with a path.
    const QUrl asked("https://app.example");
    const QUrl engines("https://app.example/");
    const QUrl other("https://other.example/");
    const auto goes = [](TTabNavigations& n, const QUrl& url) {
        if (n.start(url, true, false) != TTabNavigations::Start::refused)
            n.goes(url, true, false);
        n.mainFrameGoes(url);
    };
    struct Row {
        const char* name;
        std::function<void(TTabNavigations&)> steps;
        // What the tab is told: "again" to make it again, "said" when it did, or nothing; and
        // the load's address as the screen gave it.
        QString told;
        QUrl load = kTo;
    } rows[] = {
        {"it carries nothing and never commits",
         [&](TTabNavigations& n) {
             n.screensLoad(asked, false);
             goes(n, engines);
         },
         "again", asked},
        {"its request took its ticket, and it never commits",
         [&](TTabNavigations& n) {
             n.decide(recordOf(false, "T", kTo));
             n.screensLoad(kTo, false);
             goes(n, kTo);
             n.mainFrameRequestLeft();
             ASSERT_TRUE(n.take(kTo));
         },
         "again"},
        {"the logon ended after it went",
         [&](TTabNavigations& n) {
             n.decide(recordOf(false, "T", kTo));
             n.screensLoad(kTo, false);
             goes(n, kTo);
             n.endAll();
         },
         "again"},
        {"held for its ticket, another navigation went first",
         [&](TTabNavigations& n) {
             TNavigationRecord held = recordOf(false, QString(), kTo);
             held.registration = 1;
             const int key = n.holdTop(held, "T1", 60000, [](const TNavigationRecord&) {});
             n.screensLoad(kTo, false);
             n.mainFrameGoes(other);
             n.registrationEnded(key, true);
             goes(n, kTo);
         },
         "again"},
        {"made again, the first one's stop came",
         [&](TTabNavigations& n) {
             n.screensLoad(kTo, true);
             goes(n, kTo);
             n.loadEnded(true);
         },
         "said"},
        {"its document committed",
         [&](TTabNavigations& n) {
             n.screensLoad(kTo, false);
             goes(n, kTo);
             n.loadCommitted();
         },
         ""},
        {"stopped by the screen",
         [&](TTabNavigations& n) {
             n.screensLoad(kTo, false);
             goes(n, kTo);
             n.endScreensLoad();
         },
         ""},
        {"another navigation went before it",
         [&](TTabNavigations& n) {
             n.screensLoad(kTo, false);
             goes(n, other);
             n.mainFrameGoes(kTo);
         },
         ""},
    };
    std::vector<std::unique_ptr<Tab>> tabs;
    std::vector<QStringList> told(std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        tabs.push_back(std::make_unique<Tab>());
        TTabNavigations& n = tabs.back()->navigations;
        QObject::connect(&n, &TTabNavigations::screensLoadOverdue,
                         [&told, i](const QUrl& url, bool again) {
                             told[i].append(QString(again ? "said " : "again ") + url.toString());
                         });
        SCOPED_TRACE(rows[i].name);
        rows[i].steps(n);
    }
    // The rows then say which was not told.
    waitUntil(
        [&] {
            for (std::size_t i = 0; i < std::size(rows); ++i)
                if (!rows[i].told.isEmpty() && told[i].isEmpty())
                    return false;
            return true;
        },
        10000);
    // Long enough for a bound more, had any been told twice or told at all.
    pass(2 * TTabNavigations::timings().commitBoundMs);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const QString expected =
            rows[i].told.isEmpty() ? QString() : rows[i].told + " " + rows[i].load.toString();
        EXPECT_EQ(told[i].join(',').toStdString(), expected.toStdString());
        // Said, the load has ended; to be made again, the tab makes it (screensLoad).
        EXPECT_EQ(tabs[i]->navigations.screensLoadUrl().isEmpty(), rows[i].told != "again");
    }
}

// --- the frames -------------------------------------------------------------------------------

TEST_F(TabNavigations, AFramesRequestTakesItsRecordOnce) {
    Tab tab;
    frameDecided(tab.navigations, QUrl("http://app.example/a#part"), "T");
    EXPECT_FALSE(tab.navigations.takeReturn(QUrl("http://app.example/b")));
    // Another request's redirect to the same address names that request by its mark.
    EXPECT_FALSE(tab.navigations.takeReturn(QUrl("http://app.example/a#webdesk-request=1-1")));
    const auto taken = tab.navigations.takeReturn(QUrl("http://app.example/a"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->ticket, "T");
    EXPECT_EQ(taken->sessionid, "s1");
    EXPECT_FALSE(tab.navigations.takeReturn(QUrl("http://app.example/a")));
    tab.navigations.endAll();
    EXPECT_TRUE(tab.left.isEmpty());
}

// Two frames' navigations to one path with other queries are two requests: each takes its own.
TEST_F(TabNavigations, EachFramesRequestTakesTheRecordOfItsWholeAddress) {
    Tab tab;
    frameDecided(tab.navigations, QUrl("http://app.example/a?frame=1"), "T1");
    frameDecided(tab.navigations, QUrl("http://app.example/a?frame=2"), "T2");
    const auto second = tab.navigations.takeReturn(QUrl("http://app.example/a?frame=2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ticket, "T2");
    EXPECT_FALSE(tab.navigations.takeReturn(QUrl("http://app.example/a")));
    const auto first = tab.navigations.takeReturn(QUrl("http://app.example/a?frame=1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ticket, "T1");
    tab.navigations.endAll();
    EXPECT_TRUE(tab.left.isEmpty());
}

// Nothing else needs to happen on the page: no other frame waits, no further request comes.
TEST_F(TabNavigations, AFramesTicketThatNoRequestTookIsLeftByItself) {
    // The bound shortened, so that the case waits it out in a moment, and put back afterwards.
    const int stale = TTabNavigations::timings().staleMs;
    TTabNavigations::timings().staleMs = 300;
    Tab tab;
    frameDecided(tab.navigations, QUrl("http://app.example/a"), "T");
    const bool left = waitUntil([&] { return !tab.left.isEmpty(); }, 30000);
    TTabNavigations::timings().staleMs = stale;
    EXPECT_TRUE(left);
    EXPECT_EQ(tab.left, QStringList{"T"});
    EXPECT_FALSE(tab.navigations.takeReturn(QUrl("http://app.example/a")));
    EXPECT_FALSE(tab.navigations.framesWait());
}

// A frame's request that waits for its registration is ready with its ticket once the portal
// has it, with none once the registration failed, and with none at its bound, when its
// registration is given back; whatever ends it first gives the registration back, never twice.
TEST_F(TabNavigations, AFramesRequestWaitsForItsOwnRegistration) {
    const QUrl url("http://app.example/f");
    struct Row {
        const char* name;
        int boundMs;
        std::function<void(Tab&, int key)> then;
        // What the request takes, when it came; "none" when nothing is there for it.
        QString takes;
        QStringList left;
    } rows[] = {
        {"registered",
         10000,
         [](Tab& t, int key) { t.navigations.registrationEnded(key, true); },
         "T5",
         {}},
        {"failed",
         10000,
         [](Tab& t, int key) { t.navigations.registrationEnded(key, false); },
         "",
         {}},
        {"its bound passed",
         200,
         [](Tab& t, int) { ASSERT_TRUE(waitUntil([&] { return !t.left.isEmpty(); }, 10000)); },
         "",
         {"#5"}},
        {"the logon ended", 10000, [](Tab& t, int) { t.navigations.endAll(); }, "none", {"#5"}},
        {"the tab's next page",
         10000,
         [](Tab& t, int) { t.navigations.goes(QUrl("http://app.example/next"), false, false); },
         "none",
         {"#5"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab;
        TNavigationRecord waiting = recordOf(false, QString(), url);
        waiting.registration = 5;
        const int key = tab.navigations.waitFrame(waiting, "T5", row.boundMs, false);
        EXPECT_FALSE(tab.navigations.takeReturn(url)) << "taken before it was ready";
        row.then(tab, key);
        // A registration that ends later changes nothing.
        tab.navigations.registrationEnded(key, true);
        const auto taken = tab.navigations.takeReturn(url);
        EXPECT_EQ(taken ? taken->ticket : QString("none"), row.takes);
        if (taken && !taken->ticket.isEmpty()) {
            EXPECT_FALSE(taken->fresh.hasExpired());
        }
        tab.navigations.endAll();
        EXPECT_EQ(tab.left, row.left);
    }
}

TEST_F(TabNavigations, TheEndOfTheLogonLeavesWhatWaits) {
    Tab tab;
    frameDecided(tab.navigations, QUrl("http://app.example/a"), "T");
    frameDecided(tab.navigations, QUrl("http://app.example/a"), "U");
    // A registration that has not ended is given back as such.
    TNavigationRecord waiting = recordOf(false, QString(), QUrl("http://app.example/c"));
    waiting.registration = 3;
    tab.navigations.waitFrame(waiting, "V", 10000, false);
    hold(tab, "top", 4, 10000);
    tab.navigations.endAll();
    EXPECT_EQ(tab.left, (QStringList{"#4", "T", "U", "#3"}));
    EXPECT_FALSE(tab.navigations.takeReturn(QUrl("http://app.example/a")));
    EXPECT_FALSE(tab.navigations.framesWait());
    EXPECT_FALSE(tab.navigations.topHeld());
}

} // namespace

// What the top document holds or was told to make, as the document gave it (for the tab to make
// or report when its render process ends), until the navigation begins, the document says it does
// not make it or another document begins; the screen's own navigation is never the document's.
TEST_F(TabNavigations, TheDocumentsNavigationIsKnownUntilItBeginsOrTheDocumentLeavesIt) {
    const QUrl given("https://app.example/entry?x=1#part");
    struct Row {
        const char* name;
        bool held;
        bool byDocument;
        bool post;
        std::function<void(TTabNavigations&, int key)> then;
        bool known;
    };
    const Row rows[] = {
        {"held", true, true, false, {}, true},
        {"held post", true, true, true, {}, true},
        {"decided", false, true, false, {}, true},
        {"the screen's own", false, false, false, {}, false},
        {"a navigation of the tab began", true, true, false,
         [](TTabNavigations& n, int) { n.navigationBegins(); }, false},
        {"another document began", false, true, false,
         [](TTabNavigations& n, int) { n.documentBegun(); }, false},
        {"the document does not make it", false, true, false,
         [](TTabNavigations& n, int key) { n.notMade(key); }, false},
        {"the document does not make one that ended before it", true, true, false,
         [](TTabNavigations& n, int key) { n.notMade(key - 1); }, true},
        {"held, then ended", true, true, false, [](TTabNavigations& n, int) { n.dropHeldTop(); },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab;
        TNavigationRecord record = recordOf(row.byDocument, row.held ? QString() : "T");
        record.registration = row.held ? 1 : 0;
        const int key =
            row.held ? tab.navigations.holdTop(record, "T1", 60000, [](const TNavigationRecord&) {})
                     : tab.navigations.decide(record);
        tab.navigations.givenByDocument(key, given, row.post);
        if (row.then)
            row.then(tab.navigations, key);
        const auto seen = tab.navigations.documentsNavigation();
        ASSERT_EQ(seen.has_value(), row.known);
        if (seen) {
            EXPECT_EQ(seen->url, given) << "the address as the document gave it";
            EXPECT_EQ(seen->post, row.post);
        }
    }
}
