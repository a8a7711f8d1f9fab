// The screen's own loads that wait for a session's first ticket, driven without a browser: they
// go once the ticket is there or the bound has passed, and end without going when their control
// is navigated otherwise, stopped or closed, or the session is cleared.
#include "tfirstticketwait.h"

#include "waituntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <functional>
#include <memory>

namespace {

class FirstTicketWait : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_tfirstticketwait";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    // Lets queued calls and timers run for ms.
    static void pass(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QString loadsOf(const QObject& control) const {
        QStringList urls;
        for (const auto& [c, url] : navigated)
            if (c == &control)
                urls.append(url);
        return urls.join(',');
    }

    bool underWay = true;
    QList<QPair<const QObject*, QString>> navigated;
    TFirstTicketWait wait{[this] { return underWay; },
                          [this](QObject* control, const QString& url) {
                              navigated.append({control, url});
                          }};
    QObject tab1;
    QObject tab2;
};

TEST_F(FirstTicketWait, LoadsGoOnceTheFirstTicketIsThere) {
    wait.load(&tab1, "a", 10000);
    wait.load(&tab2, "b", 10000);
    wait.load(&tab1, "c", 10000);
    EXPECT_TRUE(navigated.isEmpty());
    EXPECT_TRUE(wait.waiting(&tab1));
    wait.check();
    pass(50);
    EXPECT_TRUE(navigated.isEmpty()) << "went while the first ticket was still under way";
    underWay = false;
    wait.check();
    EXPECT_TRUE(navigated.isEmpty()) << "went inside the caller";
    pass(50);
    EXPECT_EQ(loadsOf(tab1), "c") << "the load replaced went too";
    EXPECT_EQ(loadsOf(tab2), "b");
    EXPECT_FALSE(wait.waiting(&tab1));
    // No ticket under way: a load goes at once.
    wait.load(&tab1, "d", 10000);
    EXPECT_EQ(loadsOf(tab1), "c,d");
}

TEST_F(FirstTicketWait, LoadsGoWhenTheBoundHasPassed) {
    QElapsedTimer timer;
    timer.start();
    wait.load(&tab1, "a", 200);
    ASSERT_TRUE(waitUntil([&] { return !navigated.isEmpty(); }, 5000));
    // Not before the bound (its timer keeps to the millisecond).
    EXPECT_GE(timer.elapsed(), 195);
    EXPECT_EQ(loadsOf(tab1), "a");
}

// A waiting load ends without going: its control is navigated otherwise (a direct load once the
// ticket is there, a stop), closed, or the session is cleared.
TEST_F(FirstTicketWait, WaitingLoadsEndWithoutGoing) {
    struct Row {
        const char* name;
        std::function<void()> end;
        QString tab1;
    } rows[] = {
        {"its control navigated once no ticket is under way",
         [this] {
             underWay = false;
             wait.load(&tab1, "after", 200);
         },
         "after"},
        {"its control stopped or closed", [this] { wait.drop(&tab1); }, ""},
        {"the session cleared", [this] { wait.clear(); }, ""},
        // Only the control that is gone loads nothing; the other goes at the bound.
        {"another control deleted", [] {}, "session page"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        navigated.clear();
        underWay = true;
        auto doomed = std::make_unique<QObject>();
        wait.load(&tab1, "session page", 200);
        wait.load(doomed.get(), "x", 200);
        doomed.reset();
        row.end();
        wait.check();
        pass(400);
        EXPECT_EQ(loadsOf(tab1), row.tab1);
        EXPECT_EQ(navigated.size(), row.tab1.isEmpty() ? 0 : 1);
        EXPECT_FALSE(wait.waiting(&tab1));
    }
}

} // namespace
