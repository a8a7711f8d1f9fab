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
#include <iostream>
#include <memory>
#include <vector>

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

    void SetUp() override { clock.start(); }

    // Lets queued calls and timers run for ms.
    static void pass(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QString loadsOf(const QObject& control) const {
        QStringList urls;
        for (const Navigated& n : navigated)
            if (n.control == &control)
                urls.append(n.url);
        return urls.join(',');
    }

    // When control was last navigated, on clock; -1 if never.
    qint64 wentAt(const QObject& control) const {
        qint64 at = -1;
        for (const Navigated& n : navigated)
            if (n.control == &control)
                at = n.at;
        return at;
    }

    struct Navigated {
        const QObject* control;
        QString url;
        qint64 at;
    };
    bool underWay = true;
    QElapsedTimer clock;
    QList<Navigated> navigated;
    TFirstTicketWait wait{[this] { return underWay; },
                          [this](QObject* control, const QString& url) {
                              navigated.append({control, url, clock.elapsed()});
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
    wait.releaseIfNotUnderWay();
    pass(50);
    EXPECT_TRUE(navigated.isEmpty()) << "went while the first ticket was still under way";
    underWay = false;
    wait.releaseIfNotUnderWay();
    EXPECT_TRUE(navigated.isEmpty()) << "went inside the caller";
    pass(50);
    EXPECT_EQ(loadsOf(tab1), "c") << "the load replaced went too";
    EXPECT_EQ(loadsOf(tab2), "b");
    EXPECT_FALSE(wait.waiting(&tab1));
    // No ticket under way: a load goes at once.
    wait.load(&tab1, "d", 10000);
    EXPECT_EQ(loadsOf(tab1), "c,d");
}

// Each load keeps its bound from when it began waiting: loads that come later, on any tab, never
// push back one already waiting, and none goes before its own bound has passed (its timer keeps
// to the millisecond).
TEST_F(FirstTicketWait, EachLoadGoesWhenItsOwnBoundHasPassed) {
    struct Row {
        const char* name;
        int boundMs;
        // When each tab's load begins, one tab each.
        std::vector<int> startsMs;
    } rows[] = {
        {"one load", 200, {0}},
        {"loads at staggered times on three tabs", 600, {0, 400, 500}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        navigated.clear();
        std::vector<std::unique_ptr<QObject>> tabs;
        std::vector<qint64> began;
        clock.start();
        for (const int start : row.startsMs) {
            pass(start - static_cast<int>(clock.elapsed()));
            tabs.push_back(std::make_unique<QObject>());
            began.push_back(clock.elapsed());
            wait.load(tabs.back().get(), "page", row.boundMs);
        }
        ASSERT_TRUE(waitUntil([&] { return navigated.size() == qsizetype(tabs.size()); }, 10000));
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            SCOPED_TRACE("load " + std::to_string(i));
            const qint64 went = wentAt(*tabs[i]);
            std::cout << "[ FIGURES  ] " << row.name << ": load " << i << " began at " << began[i]
                      << " ms, went at " << went << " ms\n";
            EXPECT_GE(went - began[i], row.boundMs) << "went before its bound";
            if (i + 1 < tabs.size()) {
                EXPECT_LT(went, began[i + 1] + row.boundMs) << "waited for a later load's bound";
            }
        }
    }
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
        wait.releaseIfNotUnderWay();
        pass(400);
        EXPECT_EQ(loadsOf(tab1), row.tab1);
        EXPECT_EQ(navigated.size(), row.tab1.isEmpty() ? 0 : 1);
        EXPECT_FALSE(wait.waiting(&tab1));
    }
}

} // namespace
