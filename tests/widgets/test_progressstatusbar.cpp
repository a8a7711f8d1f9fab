/*
 * Checks that create() hands out one shared bar while its owner lives, and a working one for the
 * next window once that owner is destroyed. The first test takes the same bar through owner
 * visibility, a table of progress values and a status message. The second destroys the owning
 * window before calling create() again.
 */
#include "progressstatusbar.h"

#include <QMainWindow>
#include <QProgressBar>
#include <gtest/gtest.h>

namespace {

TEST(ProgressStatusBar, OneInstanceDrivesTheOwnersProgressBar) {
    EXPECT_EQ(ProgressStatusBar::instance(), nullptr);
    QMainWindow window;
    window.resize(400, 300);
    // isVisible() is false for children of a hidden window, so the visibility checks below need
    // this.
    window.show();
    ProgressStatusBar* bar = ProgressStatusBar::create(window.statusBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(ProgressStatusBar::instance(), bar);
    QMainWindow other;
    EXPECT_EQ(ProgressStatusBar::create(other.statusBar()), bar);
    EXPECT_EQ(bar->progressBar()->parent(), window.statusBar());
    EXPECT_FALSE(bar->progressBar()->isTextVisible());

    bar->showOwner(false);
    EXPECT_FALSE(window.statusBar()->isVisible());
    bar->showOwner(true);
    EXPECT_TRUE(window.statusBar()->isVisible());

    // The expected values fit this rule: below a twentieth of total, total / 20 in integer
    // division is added. So 1 of 100 gives 6 and 1 of 30 gives 2, while 5 of 100 stays 5.
    struct Row {
        int progress;
        int total;
        bool shown;
        int value;
    } rows[] = {
        {0, 100, false, 0},    {50, 0, false, 0}, {-1, 100, false, 0},
        {1, 100, true, 6},     {4, 100, true, 9}, {5, 100, true, 5},
        {100, 100, true, 100}, {1, 10, true, 1},  {1, 30, true, 2},
    };
    for (const Row& row : rows) {
        bar->setProgress(row.progress, row.total);
        EXPECT_EQ(bar->progressBar()->isVisible(), row.shown) << row.progress << "/" << row.total;
        if (row.shown) {
            EXPECT_EQ(bar->progressBar()->maximum(), row.total);
            EXPECT_EQ(bar->progressBar()->value(), row.value) << row.progress << "/" << row.total;
        }
    }

    window.statusBar()->showMessage("before");
    bar->message("status text");
    // currentMessage() reports only showMessage() text, so empty means "before" was cleared.
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
}

// A second window after the first one closed gets a bar of its own; the old instance's bar went
// with the first window and must not be touched.
TEST(ProgressStatusBar, NextWindowAfterTheOwnerClosedGetsAFreshBar) {
    ProgressStatusBar* first = nullptr;
    {
        QMainWindow window;
        first = ProgressStatusBar::create(window.statusBar());
        ASSERT_NE(first, nullptr);
    }
    QMainWindow next;
    ProgressStatusBar* second = ProgressStatusBar::create(next.statusBar());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ProgressStatusBar::instance(), second);
    EXPECT_EQ(second->progressBar()->parent(), next.statusBar());
    second->setProgress(50, 100);
    EXPECT_EQ(second->progressBar()->value(), 50);
}

} // namespace
