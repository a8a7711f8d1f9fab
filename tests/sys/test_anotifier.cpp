/*
 * Shows that the static ANotifier calls reach whichever notifier is installed. A RecordingNotifier
 * takes that place while it lives, keeps each box and returns prepared answers.
 */
#include "anotifier.h"
#include "recordingnotifier.h"

#include <gtest/gtest.h>

TEST(ANotifier, InstalledNotifierReceivesEveryBoxAndAnswersIt) {
    RecordingNotifier recorder;
    // Only the first box has a prepared answer; the critical box after it returns 0.
    recorder.answers = {1};
    EXPECT_EQ(ANotifier::question(nullptr, "ALM-Updateclient", "Update?", {"&Ja", "&Nein"}, 0, 1),
              1);
    EXPECT_EQ(ANotifier::critical(nullptr, "Fehler", "kaputt"), 0);
    const auto shown = recorder.messages();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].icon, ANotifier::Icon::Question);
    EXPECT_EQ(shown[0].buttons, (QStringList{"&Ja", "&Nein"}));
    EXPECT_EQ(shown[0].escapeButton, 1);
    EXPECT_EQ(shown[1].icon, ANotifier::Icon::Critical);
    EXPECT_EQ(shown[1].caption, "Fehler");
    EXPECT_EQ(shown[1].text, "kaputt");
}

TEST(ANotifier, UninstallingFallsBackToMessageBoxes) {
    ANotifier* before = nullptr;
    {
        RecordingNotifier recorder;
        before = &ANotifier::instance();
        EXPECT_EQ(before, &recorder);
    }
    // The recorder is destroyed by now, so its address is only compared and never followed.
    EXPECT_NE(&ANotifier::instance(), before);
}
