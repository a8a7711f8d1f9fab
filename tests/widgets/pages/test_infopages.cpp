/*
 * Checks the progress page, the about page and the settings page without a parent by reading their
 * labels, their message boxes and the events their parent receives. The about page posts its
 * event, so the stack stays empty until processEvents runs; the test that expects no event has to
 * run it too before it looks.
 */
#include "eventrecorder.h"
#include "fabout.h"
#include "fconfig.h"
#include "finfo.h"
#include "recordingnotifier.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

TEST(InformationPage, ShowsBothTextsUnchangedAndReplacesThemOnEveryCall) {
    PageEventRecorder stack;
    auto* page = new FInfo(&stack, "fInfo");
    EXPECT_EQ(page->windowTitle(), "Fortschritt");
    EXPECT_EQ(page->TLTitle->text(), "Verbindung zum Server wird aufgebaut");
    EXPECT_EQ(page->TLInfo->text(), "Authentifizierung");
    page->doInit("Authentifizierung",
                 "Verbindung wird aufgebaut...\nDer Vorgang kann einen Augenblick dauern");
    EXPECT_EQ(page->TLTitle->text(), "Authentifizierung");
    EXPECT_EQ(page->TLInfo->text(),
              "Verbindung wird aufgebaut...\nDer Vorgang kann einen Augenblick dauern");
    // Empty texts must clear both labels rather than bring back the starting texts.
    page->doInit("", "");
    EXPECT_EQ(page->TLTitle->text(), QString());
    EXPECT_EQ(page->TLInfo->text(), QString());
    EXPECT_FALSE(page->isHidden());
    QApplication::processEvents();
    EXPECT_TRUE(stack.received.isEmpty());
}

TEST(AboutPage, EachOkPostsOneEventOfCodeZero) {
    RecordingNotifier notifier;
    PageEventRecorder stack;
    auto* page = new FAbout(&stack, "fabout");
    EXPECT_EQ(page->TLCurrentReader->text(), "1,1,1,1");
    EXPECT_EQ(page->tl_description->text(),
              "<p align=\"center\">Information über Veskor Campus Client</p>\r\n<p "
              "align=\"center\">Veskor </p>");
    page->PBOk->click();
    page->PBOk->click();
    // Still empty after two clicks, which tells a posted event from a sent one.
    EXPECT_TRUE(stack.received.isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(stack.codes(), (QList<int>{0, 0}));
    EXPECT_TRUE(notifier.shown.isEmpty());
}

// The pages that have no parent tell the user that they cannot pass the abort on.
TEST(PagesWithoutParent, AbortShowsACriticalBoxAndSendsNothing) {
    RecordingNotifier notifier;
    FAbout about;
    about.PBOk->click();
    FConfig config;
    config.PBAbort->click();
    // One box per page, first from the about page, then from the settings page, with the same
    // wording.
    ASSERT_EQ(notifier.shown.size(), 2);
    for (const auto& box : notifier.shown) {
        EXPECT_EQ(box.icon, ANotifier::Icon::Critical);
        EXPECT_EQ(box.caption, "Information");
        EXPECT_EQ(box.text, "Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)");
    }
}

} // namespace
