// Navigations held for a ticket of their own, driven without a browser: each goes with its
// ticket once its registration has ended well, without it once the registration failed or its
// own bound has passed, and never once its control was navigated otherwise, stopped or closed, or
// the session changed.
#include "theldnavigations.h"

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

class HeldNavigations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_theldnavigations";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override { clock.start(); }

    // Lets timers run for ms.
    static void pass(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Holds control's navigation to url for registration; what went is noted as "url+ticket"
    // ("url-" without one).
    void hold(QObject* control, const QString& url, quint64 registration, int boundMs) {
        held.hold(control, registration, "T" + QString::number(registration), boundMs,
                  [this, control, url](const QString& ticket) {
                      went.append({control, url + (ticket.isEmpty() ? "-" : "+" + ticket),
                                   clock.elapsed()});
                  });
    }

    QString wentOf(const QObject& control) const {
        QStringList urls;
        for (const Went& w : went)
            if (w.control == &control)
                urls.append(w.url);
        return urls.join(',');
    }

    struct Went {
        const QObject* control;
        QString url;
        qint64 at;
    };
    QElapsedTimer clock;
    QList<Went> went;
    THeldNavigations held;
    QObject tab1;
    QObject tab2;
};

TEST_F(HeldNavigations, EachGoesWithItsOwnTicketOnceItsRegistrationHasEnded) {
    hold(&tab1, "a", 1, 10000);
    hold(&tab2, "b", 2, 10000);
    EXPECT_TRUE(went.isEmpty());
    EXPECT_TRUE(held.waiting(&tab1));
    held.registrationEnded(7, true);
    EXPECT_TRUE(went.isEmpty()) << "went for another registration";
    held.registrationEnded(2, true);
    EXPECT_EQ(wentOf(tab2), "b+T2");
    EXPECT_TRUE(wentOf(tab1).isEmpty());
    // A failed registration: the navigation goes at once, without the ticket the portal lacks.
    held.registrationEnded(1, false);
    EXPECT_EQ(wentOf(tab1), "a-");
    EXPECT_FALSE(held.waiting(&tab1));
    // Each goes once.
    held.registrationEnded(1, true);
    EXPECT_EQ(went.size(), 2);
}

// Each navigation keeps its bound from when it was held: navigations held later, on any tab,
// never push back one already waiting, and none goes before its own bound has passed (its timer
// keeps to the millisecond). At the bound it goes without its ticket, and its registration is
// announced as no longer wanted.
TEST_F(HeldNavigations, EachGoesWithoutItsTicketWhenItsOwnBoundHasPassed) {
    QList<quint64> announced;
    QObject::connect(&held, &THeldNavigations::dropped,
                     [&announced](quint64 registration) { announced.append(registration); });
    struct Row {
        const char* name;
        int boundMs;
        // When each tab's navigation is held, one tab each.
        std::vector<int> startsMs;
    } rows[] = {
        {"one navigation", 200, {0}},
        {"navigations at staggered times on three tabs", 600, {0, 400, 500}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        went.clear();
        announced.clear();
        std::vector<std::unique_ptr<QObject>> tabs;
        std::vector<qint64> began;
        clock.start();
        for (const int start : row.startsMs) {
            pass(start - static_cast<int>(clock.elapsed()));
            tabs.push_back(std::make_unique<QObject>());
            began.push_back(clock.elapsed());
            hold(tabs.back().get(), "page", tabs.size(), row.boundMs);
        }
        ASSERT_TRUE(waitUntil([&] { return went.size() == qsizetype(tabs.size()); }, 10000));
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            SCOPED_TRACE("navigation " + std::to_string(i));
            EXPECT_EQ(wentOf(*tabs[i]), "page-");
            const qint64 at = went[qsizetype(i)].at;
            std::cout << "[ FIGURES  ] " << row.name << ": navigation " << i << " held at "
                      << began[i] << " ms, went at " << at << " ms\n";
            EXPECT_GE(at - began[i], row.boundMs) << "went before its bound";
            if (i + 1 < tabs.size()) {
                EXPECT_LT(at, began[i + 1] + row.boundMs) << "waited for a later one's bound";
            }
        }
        EXPECT_EQ(announced.size(), qsizetype(tabs.size()));
        // A registration that ends after the bound sends nothing more.
        for (std::size_t i = 1; i <= tabs.size(); ++i)
            held.registrationEnded(i, true);
        EXPECT_EQ(went.size(), qsizetype(tabs.size()));
        EXPECT_EQ(announced.size(), qsizetype(tabs.size()));
    }
}

// A held navigation ends without going: its control is navigated otherwise (held again), stopped
// or closed, or the session changed; a deleted control takes only its own. Each dropped one's
// registration is announced, so that the portal is not asked for it or its ticket is ready for
// another request; one that went with its ticket is not.
TEST_F(HeldNavigations, DroppedNavigationsNeverGo) {
    struct Row {
        const char* name;
        std::function<void()> end;
        QString tab1;
        // The registrations announced as no longer wanted, in order.
        QList<quint64> dropped;
    } rows[] = {
        {"its control held another navigation",
         [this] { hold(&tab1, "after", 3, 200); },
         "after+T3",
         {1, 2}},
        {"its control stopped or closed", [this] { held.drop(&tab1); }, "", {1, 2}},
        {"the session changed", [this] { held.clear(); }, "", {1, 2}},
        // Nothing carries the deleted one's ticket: its registration is announced when it ends.
        {"another control deleted", [] {}, "session page+T1", {2}},
    };
    QList<quint64> announced;
    QObject::connect(&held, &THeldNavigations::dropped,
                     [&announced](quint64 registration) { announced.append(registration); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        went.clear();
        announced.clear();
        auto doomed = std::make_unique<QObject>();
        hold(&tab1, "session page", 1, 200);
        hold(doomed.get(), "x", 2, 200);
        doomed.reset();
        row.end();
        for (quint64 registration : {1, 2, 3})
            held.registrationEnded(registration, true);
        pass(400);
        EXPECT_EQ(wentOf(tab1), row.tab1);
        EXPECT_EQ(went.size(), row.tab1.isEmpty() ? 0 : 1);
        EXPECT_FALSE(held.waiting(&tab1));
        // As vectors: this Qt compares two empty lists with a null pointer to memcmp.
        EXPECT_EQ(std::vector<quint64>(announced.begin(), announced.end()),
                  std::vector<quint64>(row.dropped.begin(), row.dropped.end()));
    }
}

} // namespace
