// The frames' requests of a page that wait for their tickets, without a browser: a request that
// comes takes its record once; one that never comes (the frame went, the page cancelled the
// navigation its document made again, the engine sent it without asking) leaves its ticket for
// its session again by itself, while the ticket is still good, and so does the end of the logon.
#include "tframedetours.h"

#include "waituntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

namespace {

class FrameDetours : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_tframedetours";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        QObject::connect(&detours, &TFrameDetours::ticketLeft,
                         [this](const QString& ticket) { left.append(ticket); });
    }
    // A navigation that its frame's document holds, decided with ticket.
    QObject* decided(const QUrl& url, const QString& ticket) {
        TNavigationRecord record;
        record.url = url;
        record.sessionid = "s1";
        record.logon = 1;
        QObject* holder = detours.begin(record, false);
        detours.ready(holder, ticket);
        return holder;
    }

    TFrameDetours detours;
    QStringList left;
};

TEST_F(FrameDetours, ARequestTakesItsRecordOnce) {
    decided(QUrl("http://app.example/a#part"), "T");
    EXPECT_FALSE(detours.takeReturn(QUrl("http://app.example/b")));
    // Another request's redirect to the same address names that request by its mark.
    EXPECT_FALSE(detours.takeReturn(QUrl("http://app.example/a#webdesk-request=1-1")));
    const auto taken = detours.takeReturn(QUrl("http://app.example/a"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->ticket, "T");
    EXPECT_EQ(taken->sessionid, "s1");
    EXPECT_FALSE(detours.takeReturn(QUrl("http://app.example/a")));
    detours.clear();
    EXPECT_TRUE(left.isEmpty());
}

// Two frames' navigations to one path with other queries are two requests: each takes its own.
TEST_F(FrameDetours, EachRequestTakesTheRecordOfItsWholeAddress) {
    decided(QUrl("http://app.example/a?frame=1"), "T1");
    decided(QUrl("http://app.example/a?frame=2"), "T2");
    const auto second = detours.takeReturn(QUrl("http://app.example/a?frame=2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ticket, "T2");
    EXPECT_FALSE(detours.takeReturn(QUrl("http://app.example/a")));
    const auto first = detours.takeReturn(QUrl("http://app.example/a?frame=1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ticket, "T1");
    detours.clear();
}

// Nothing else needs to happen on the page: no other frame waits, no further request comes.
TEST_F(FrameDetours, ATicketThatNoRequestTookIsLeftByItself) {
    decided(QUrl("http://app.example/a"), "T");
    EXPECT_TRUE(waitUntil([&] { return !left.isEmpty(); }, 30000));
    EXPECT_EQ(left, QStringList{"T"});
    EXPECT_FALSE(detours.takeReturn(QUrl("http://app.example/a")));
}

TEST_F(FrameDetours, TheEndOfTheLogonLeavesWhatWaits) {
    decided(QUrl("http://app.example/a"), "T");
    decided(QUrl("http://app.example/a"), "U");
    // A registration that has not ended has no ticket to leave.
    TNavigationRecord waiting;
    waiting.url = QUrl("http://app.example/c");
    detours.begin(waiting, false);
    detours.clear();
    EXPECT_EQ(left, (QStringList{"T", "U"}));
    EXPECT_FALSE(detours.takeReturn(QUrl("http://app.example/a")));
}

} // namespace
