/*
 * Checks the shuffled digits behind the PIN pads and the wiping of held PINs. The first tests call
 * TPinPad::shuffledDigits directly and test the draws for completeness and spread. The PreparedPad
 * tests then run one body over the three PIN pages through function objects that build a page,
 * prepare it and reach its buttons. The button labels carry the digits, so a layout is read as the
 * list of labels.
 */
#include "fpinchange.h"
#include "fpinrequest.h"
#include "fsignit.h"
#include "pxwipe.h"
#include "recordingnotifier.h"
#include "tpinpad.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

namespace {

// Takes the array by value because sorting would disturb the caller's draw. After sorting, a
// repeated or missing digit leaves some place i holding a value other than i.
bool isPermutation(std::array<int, 10> digits) {
    std::sort(digits.begin(), digits.end());
    for (int i = 0; i < 10; ++i)
        if (digits[i] != i)
            return false;
    return true;
}

TEST(PinPadShuffle, EveryDrawIsAPermutationAndDrawsDiffer) {
    std::set<std::array<int, 10>> seen;
    for (int i = 0; i < 50; ++i) {
        const auto digits = TPinPad::shuffledDigits();
        ASSERT_TRUE(isPermutation(digits));
        seen.insert(digits);
    }
    // 50 draws of 10! layouts: a repeat is all but impossible unless the source is not random.
    EXPECT_GT(seen.size(), 45u);
}

TEST(PinPadShuffle, EachDigitReachesEveryButton) {
    // Indexed by button place, then digit. With 5000 draws a cell may lie between 350 and 650,
    // about seven standard deviations either way.
    int counts[10][10] = {};
    const int draws = 5000;
    for (int i = 0; i < draws; ++i) {
        const auto digits = TPinPad::shuffledDigits();
        for (int place = 0; place < 10; ++place)
            ++counts[place][digits[place]];
    }
    // Expected 500 per cell; the bound is many standard deviations wide, so only a skewed
    // draw (a fixed place, a digit that never moves) fails.
    for (int place = 0; place < 10; ++place)
        for (int digit = 0; digit < 10; ++digit)
            EXPECT_NEAR(counts[place][digit], draws / 10, 150)
                << "place " << place << " digit " << digit;
}

TEST(PinPadShuffle, WipeEmptiesHeldPins) {
    QString qpin = QStringLiteral("12345");
    // Gives the string its own writable copy, since a QStringLiteral refers to constant data that
    // must not be written.
    qpin.detach();
    wipe(qpin);
    EXPECT_TRUE(qpin.isEmpty());
    std::string spin = "12345";
    wipe(spin);
    EXPECT_TRUE(spin.empty());
}

// The three PIN pages prepare their pads the same way.
struct PadPage {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
    std::function<void(QWidget*)> prepare;
    // The reference points into the page and is valid only while the page lives.
    std::function<const QList<QPushButton*>&(QWidget*)> buttons;
};

class PreparedPad : public testing::TestWithParam<PadPage> {};

QStringList labels(const QList<QPushButton*>& buttons) {
    QStringList all;
    for (QPushButton* button : buttons)
        all.append(button->text());
    return all;
}

TEST_P(PreparedPad, ShowsEachDigitOnceAndChangesOnEveryPreparation) {
    RecordingNotifier notifier;
    const PadPage& page = GetParam();
    auto widget = page.make();
    const auto& buttons = page.buttons(widget.get());
    ASSERT_EQ(buttons.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(buttons[i]->objectName(), QStringLiteral("Button_P%1").arg(i + 1));
    std::set<QStringList> layouts;
    for (int round = 0; round < 10; ++round) {
        page.prepare(widget.get());
        // Kept unsorted, since the order is the layout; the sorted copy only proves that each
        // digit occurs once.
        QStringList shown = labels(buttons);
        QStringList sorted = shown;
        sorted.sort();
        EXPECT_EQ(sorted.join(""), QStringLiteral("0123456789"));
        layouts.insert(shown);
    }
    // Ten preparations within the same second still give different layouts.
    EXPECT_GT(layouts.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PreparedPad,
    testing::Values(
        PadPage{"FPINRequest", [] { return std::make_unique<FPINRequest>(); },
                [](QWidget* w) { static_cast<FPINRequest*>(w)->setData(false, 0, "", "", 0); },
                [](QWidget* w) -> const QList<QPushButton*>& {
                    // The return type is spelled out because a deduced one would copy the list and
                    // leave the caller a dangling reference.
                    return static_cast<FPINRequest*>(w)->numberButtons();
                }},
        PadPage{"FSignIt", [] { return std::make_unique<FSignIt>(); },
                [](QWidget* w) { static_cast<FSignIt*>(w)->setData(false, 0, "", "", 0); },
                [](QWidget* w) -> const QList<QPushButton*>& {
                    return static_cast<FSignIt*>(w)->numberButtons();
                }},
        PadPage{"FPINChange", [] { return std::make_unique<FPINChange>(); },
                [](QWidget* w) { static_cast<FPINChange*>(w)->prepare(false, 0, ""); },
                [](QWidget* w) -> const QList<QPushButton*>& {
                    return static_cast<FPINChange*>(w)->numberButtons();
                }}),
    [](const testing::TestParamInfo<PadPage>& info) { return std::string(info.param.name); });

// Unprepared labels are all alike, so a signing page has to go through setData before its pad is
// of use.
TEST(PinPadSigningPage, PadShowsOnesUntilTheFirstPreparation) {
    FSignIt page;
    for (QPushButton* button : page.numberButtons())
        EXPECT_EQ(button->text(), QStringLiteral("1"));
    EXPECT_EQ(page.le_pin->maxLength(), 5);
}

} // namespace
