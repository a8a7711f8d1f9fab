// The pages that list the card readers when no PC/SC service runs at all.
#include "eventrecorder.h"
#include "fabout.h"
#include "fconfig.h"
#include "recordingnotifier.h"

#include <QApplication>
#include <QDomDocument>
#include <gtest/gtest.h>

namespace {

// Filling the list shows the first box and OK the second, and OK must then leave the parent
// without an event.
TEST(SettingsPageWithoutReader, SaysSoWhenFilledAndWhenAccepted) {
    RecordingNotifier notifier;
    PageEventRecorder stack;
    auto* page = new FConfig(&stack, "fConfig");
    QDomDocument config;
    // The name element exists but is empty, so the current reader label has nothing to show.
    config.setContent(QStringLiteral("<config><card><readername/></card></config>"));
    // The return is 1 although the list stays empty, so a caller cannot take it as proof of a
    // reader.
    EXPECT_EQ(page->fillReaderList(config), 1);
    ASSERT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(notifier.shown[0].icon, ANotifier::Icon::Information);
    EXPECT_EQ(notifier.shown[0].caption, "Information");
    EXPECT_EQ(notifier.shown[0].text, "Es konnte kein Chipkartenleser gefunden werden");
    EXPECT_EQ(page->CBReader->count(), 0);
    EXPECT_EQ(page->TLCurrentReader->text(), QString());

    page->PBOk->click();
    ASSERT_EQ(notifier.shown.size(), 2);
    EXPECT_EQ(notifier.shown[1].text, "Es konnte kein Chipkartenleser gefunden werden");
    // Delivers anything OK may have posted, so that the empty list below means something.
    QApplication::processEvents();
    EXPECT_TRUE(stack.received.isEmpty());
}

// Without a card element the label ends up empty, the same as with an empty readername element.
TEST(SettingsPageWithoutReader, AConfigurationWithoutCardCountsAsNoReader) {
    RecordingNotifier notifier;
    FConfig page;
    QDomDocument config;
    config.setContent(QStringLiteral("<config><server/></config>"));
    page.fillReaderList(config);
    EXPECT_EQ(page.TLCurrentReader->text(), QString());
}

TEST(AboutPageWithoutReader, RefreshStillReturnsOne) {
    FAbout page;
    EXPECT_EQ(page.refreshReaderLabel(), 1);
    EXPECT_EQ(page.TLCurrentReader->text(), QString());
}

} // namespace

#include "fakecryptocard.h"
#include "fcardinfo.h"

namespace {

TEST(CardInfoPageWithoutReader, SaysSoAtConstructionAndCannotReachTheReaderLater) {
    RecordingNotifier notifier;
    FCardInfo page;
    // The constructor itself looks for a reader, so one box exists before any call.
    ASSERT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(notifier.shown[0].icon, ANotifier::Icon::Critical);
    EXPECT_EQ(notifier.shown[0].caption, QString());
    EXPECT_EQ(notifier.shown[0].text, "Es konnte kein Chipkartenleser gefunden werden.\n");
    EXPECT_EQ(page.getReaderName(), QString());

    FakeCryptoCard card;
    page.doInit("1234", &card);
    ASSERT_EQ(notifier.shown.size(), 2);
    EXPECT_EQ(notifier.shown[1].caption, "Haldenfeld");
    EXPECT_EQ(notifier.shown[1].text, "Es konnte keine Verbindung zum Leser aufgebaut werden.");
    // doInit gives up before it opens the card.
    EXPECT_EQ(card.opened, 0);
}

} // namespace
