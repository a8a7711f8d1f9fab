// The card stack run's fixture cards: derived again by the `openssl` command they must equal the
// stored files, and the card manager with the real card classes recognises each and runs the
// logon's card work on it.
#include "institutioncards.h"
#include "simcardtext.h"
#include "simdevice.h"
#include "stacklogon.h"
#include "tcryptocardmanager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>

using namespace institutioncards;

namespace institutioncards {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of StackCard. Without it a failing parameter would be shown as a byte dump.
void PrintTo(const StackCard& card, std::ostream* os) {
    *os << card.file;
}
} // namespace institutioncards

namespace {

TEST(StackCards, StoredFilesAreWhatTheOracleDerives) {
    for (const StackCard& card : stackCards()) {
        SCOPED_TRACE(card.file);
        EXPECT_EQ(fixture(std::string("stack/") + card.file), stackCardText(card));
    }
}

class StackCardLogon : public testing::TestWithParam<StackCard> {};

TEST_P(StackCardLogon, RecognisedAndEveryStepDone) {
    const StackCard& card = GetParam();
    auto sim = SimCardText::build(fixture(std::string("stack/") + card.file));
    SimDevice device;
    device.insertCard(*sim);
    // Capturing starts before the manager exists, so that the search for the PIN at the end covers
    // the trace of the whole attempt.
    testing::internal::CaptureStdout();
    TCryptoCardManager manager;
    ACryptoCard* ccard = nullptr;
    // On failure the streamed call ends the capture and shows the trace; the assertion then leaves
    // the test, so the later call is not reached.
    ASSERT_EQ(manager.openCryptoCard(&ccard, &device), 1) << testing::internal::GetCapturedStdout();
    EXPECT_EQ(stacklogon::className(*ccard), card.cardClass);
    const auto steps = stacklogon::run(*ccard, card.pin, card.signs, card.certificate);
    EXPECT_EQ(manager.closeCryptoCard(&ccard), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // The positions count as well as the names: the checks at the end take index 1 as the serial
    // number and index 2 as the PIN step.
    const std::vector<std::string> names = {"open",        "getCardSN",    "verifyPIN",
                                            "performSign", "readCertType", "readCertSerialNo",
                                            "close"};
    ASSERT_EQ(steps.size(), names.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(steps[i].name, names[i]);
        // rfind with position 0 is a prefix test, so one condition covers both readCertType and
        // readCertSerialNo.
        const bool skipped = (names[i] == "performSign" && !card.signs) ||
                             (names[i].rfind("readCert", 0) == 0 && !card.certificate);
        // A step the card cannot do is still listed, with result -1, so the number of steps stays
        // at seven for a card without signature or certificate.
        EXPECT_EQ(steps[i].result, skipped ? -1 : 1) << steps[i].detail;
    }
    EXPECT_FALSE(steps[1].detail.empty());
    EXPECT_EQ(steps[2].detail.find(card.pin), std::string::npos);
    // The step's detail is searched for the PIN as typed, the trace for its hex form, which is how
    // it would look inside a logged command.
    EXPECT_EQ(out.find(oracle::toHex(card.pin)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, StackCardLogon, testing::ValuesIn(stackCards()),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             std::string out;
                             // Test names may not hold punctuation, so the part before the first
                             // dot is kept and other characters become underscores: "a-b.txt"
                             // gives "a_b". The cast is needed because isalnum is undefined for
                             // negative char values.
                             for (char c : name.substr(0, name.find('.')))
                                 out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return out;
                         });

} // namespace
