// What the screen decided for a tab's top-frame navigations, without a browser: a record goes with
// the navigation it was decided for and its request, once, and with no other navigation to the
// same address; whatever ends it gives its ticket back; a navigation that the document makes again
// after its record ended is not sent; a record is only good in its own logon, for its own session
// and while its ticket is fresh.
#include "tnavigationrecords.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

namespace {

const QUrl kTo("https://app.example/entry?x=1");

TNavigationRecord recordOf(int number, const QString& ticket, const QUrl& url = kTo) {
    TNavigationRecord r;
    r.number = number;
    r.url = url;
    r.sessionid = "s1";
    r.logon = 1;
    r.ticket = ticket;
    r.fresh = QDeadlineTimer(60000);
    return r;
}

// A navigation to url begins and, unless refused, goes; the ticket its request then takes.
QString navigate(TNavigationRecords& records, const QUrl& url, bool screens, bool history) {
    if (records.start(url, screens, history) == TNavigationRecords::Start::refused)
        return "refused";
    records.goes(url, screens, history);
    const auto taken = records.take(url);
    return taken ? taken->ticket : QString();
}

// The records of one tab, and the tickets that they gave back.
struct Tab {
    Tab() {
        QObject::connect(&records, &TNavigationRecords::ticketLeft,
                         [this](const QString& ticket) { left.append(ticket); });
    }
    TNavigationRecords records;
    QStringList left;
};

// Which navigation to the decided address takes the record: the screen's own load takes the
// screen's record, the document's navigation made again takes the document's; a navigation of
// any other kind to the same address goes without it, and the record gives its ticket back.
TEST(NavigationRecords, ARecordGoesWithTheNavigationItWasDecidedFor) {
    struct Row {
        const char* name;
        int number;   // 0: the screen's own load
        bool made;    // the document said it is making it
        bool screens; // the navigation that begins
        bool history;
        bool takes;
    } rows[] = {
        {"the screen's load takes the screen's record", 0, false, true, false, true},
        {"the document's navigation does not take the screen's", 0, false, false, false, false},
        {"going back does not take the screen's", 0, false, false, true, false},
        {"the document's navigation made again takes its record", 7, true, false, false, true},
        {"the document's before it said it makes it again does not", 7, false, false, false, false},
        {"the screen's load does not take the document's", 7, true, true, false, false},
        {"going back does not take the document's", 7, true, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab;
        tab.records.decide(recordOf(row.number, "T"));
        if (row.made)
            tab.records.madeAgain(row.number);
        EXPECT_EQ(navigate(tab.records, kTo, row.screens, row.history), row.takes ? "T" : "");
        EXPECT_EQ(tab.left, row.takes ? QStringList() : QStringList{"T"});
        // Whatever happened, nothing is left for a later request.
        EXPECT_FALSE(tab.records.take(kTo));
    }
}

// A record waits for its request at its address, the fragment aside, and is taken once.
TEST(NavigationRecords, ItsRequestTakesItOnceAtItsAddress) {
    Tab tab;
    tab.records.decide(recordOf(0, "T", QUrl("https://app.example/entry?x=1#part")));
    ASSERT_EQ(tab.records.start(kTo, true, false), TNavigationRecords::Start::decided);
    tab.records.goes(kTo, true, false);
    EXPECT_FALSE(tab.records.take(QUrl("https://app.example/other")));
    const auto taken = tab.records.take(kTo);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->ticket, "T");
    EXPECT_FALSE(tab.records.take(kTo));
    EXPECT_TRUE(tab.left.isEmpty());
}

// A later decision, a stop or another logon end a record and give its ticket back; the
// document's navigation that it then makes again anyway is not sent, also when it had said it
// was making it before, so that it cannot replace what came after it. Refused once, or once
// another document has begun, or when the document said it will not make it, a navigation of
// the page to that address goes as any other; going back or forth is never refused.
TEST(NavigationRecords, WhatEndsARecordGivesItsTicketBack) {
    const QUrl other("https://app.example/b");
    struct Row {
        const char* name;
        bool madeFirst;
        std::function<void(TNavigationRecords&)> end;
        bool refused;
    } rows[] = {
        {"a later decision", false,
         [&](TNavigationRecords& r) { r.decide(recordOf(8, "U", other)); }, true},
        {"a later decision after the document said it makes it", true,
         [&](TNavigationRecords& r) { r.decide(recordOf(8, "U", other)); }, true},
        {"a stop or another logon", true, [](TNavigationRecords& r) { r.drop(); }, true},
        {"the document will not make it", true, [](TNavigationRecords& r) { r.notMade(7); }, false},
        {"another document began", true,
         [](TNavigationRecords& r) {
             r.drop();
             r.documentBegun();
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab;
        tab.records.decide(recordOf(7, "T"));
        if (row.madeFirst)
            tab.records.madeAgain(7);
        row.end(tab.records);
        EXPECT_EQ(tab.left, QStringList{"T"});
        // Going back there is never refused.
        EXPECT_EQ(tab.records.start(kTo, false, true), TNavigationRecords::Start::undecided);
        // The document's navigation made again now, whatever it said before.
        tab.records.madeAgain(7);
        EXPECT_EQ(navigate(tab.records, kTo, false, false), row.refused ? "refused" : "");
        EXPECT_EQ(navigate(tab.records, kTo, false, false), "");
    }
}

// A navigation that went and whose request never came ends with the next one, and with a stop.
TEST(NavigationRecords, ARecordWhoseRequestNeverCameEnds) {
    Tab tab;
    tab.records.decide(recordOf(0, "T"));
    ASSERT_EQ(tab.records.start(kTo, true, false), TNavigationRecords::Start::decided);
    tab.records.goes(kTo, true, false);
    const QUrl next("https://app.example/next");
    tab.records.decide(recordOf(0, "U", next));
    ASSERT_EQ(tab.records.start(next, true, false), TNavigationRecords::Start::decided);
    tab.records.goes(next, true, false);
    EXPECT_EQ(tab.left, QStringList{"T"});
    EXPECT_FALSE(tab.records.take(kTo));
    tab.records.drop();
    EXPECT_EQ(tab.left, (QStringList{"T", "U"}));
    EXPECT_FALSE(tab.records.take(next));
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
        TNavigationRecord r = recordOf(0, row.ticket);
        r.fresh = QDeadlineTimer(row.lifeMs);
        EXPECT_EQ(r.validFor(row.logon, row.sessionid), row.good) << row.name;
    }
}

} // namespace
