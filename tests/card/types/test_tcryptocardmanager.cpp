/*
 * Checks how the card manager turns the card in a reader into a card object and how it gives that
 * object up again. The first group replaces the manager's analyzers by ones that build counted
 * stub cards, so that result, state, error entries, trace lines and object lifetime can be
 * compared row by row. The second group runs the unmodified manager on fixture cards and looks at
 * which real class comes out. The stub tests share the counter cardsAlive and reset it before they
 * read it. Output is captured around the calls, and one capture must be fetched before the next
 * begins.
 */
#include "../cardtest.h"
#include "../stubcryptocard.h"
#include "simcardbuilder.h"
#include "simcardtext.h"
#include "simdevice.h"
#include "talmccanalyzerv3.h"
#include "tcryptocardmanager.h"
#include "tpxconstructorexception.h"
#include "tracelinetext.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

using cardtest::entries;
using cardtest::Entry;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

const std::string kOpen =
    "tcryptocardmanager:openCryptoCard(ACryptoCard** ccard,ADevice* device, int keepOpen=0)";
// Besides a repeated close, an open that fails ends with this warning too, as the rows below show.
const char kWarning[] = "WARNING : TCryptoCardManager.closeCryptoCard : CryptoCard already closed "
                        "or deleted in another way!";

// Objects of the stub class now in existence: a leak leaves it too high, a double deletion too
// low.
int cardsAlive = 0;

class CountedCard : public cardtest::DefaultsCard {
public:
    CountedCard() { ++cardsAlive; }
    ~CountedCard() override { --cardsAlive; }
};

// The manager with its registered analyzers replaced: card objects come from a stub, and the
// analyzer list can be emptied or doubled.
class Manager : public TCryptoCardManager {
public:
    // The base constructor has already registered its own analyzers. They are deleted before
    // clear(), which would drop just the pointers and leak the objects. The new analyzers get a
    // factory that ignores card class and device and returns a stub.
    explicit Manager(int analyzerCount = 1) {
        for (ACCAnalyzer* analyzer : analyzers)
            delete analyzer;
        analyzers.clear();
        for (int i = 0; i < analyzerCount; ++i)
            analyzers.push_back(new TAlmCCAnalyzerV3(
                [](AlmCardClass, ADevice*, int) -> ACryptoCard* { return new CountedCard(); }));
    }
    ACCAnalyzer& analyzer() { return *analyzers.front(); }
};

// A card with little more than its ATR, which is what the rows vary to steer recognition.
std::unique_ptr<SimCard> card(const std::string& atr) {
    return SimCardBuilder().atr(atr).df("3F00/0100").build();
}

// The manager's own trace lines, without their line numbers.
std::vector<std::string> managerTraces(const std::string& out) {
    std::vector<std::string> texts;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Lines from other sources give no text here and are skipped, so analyzers may write
        // traces of their own without disturbing the comparison.
        if (const auto text = traceLineText(line, "tcryptocardmanager"))
            texts.push_back(*text);
    }
    return texts;
}

// The state tells two failures apart that share result 0: state 0 means the card was examined and
// is not supported, -1 that no decision was possible.
struct Row {
    const char* name;
    int analyzers;
    const char* atr; // nullptr: empty reader
    int result;
    int state;
    std::vector<Entry> managerEntries;
    std::vector<std::string> traces;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// Compare the two rows with two analyzers and no success: after error 100 the second analyzer gets
// its turn, whereas error 125 ends the search at once, so "Durchlauf Nr 2" is absent there.
const Row kRows[] = {
    {"recognised", 1, "3BE200FFC11031FE55C8029C", 1, 1, {}, {"Durchlauf Nr 1", "Bin in finally"}},
    {"notSupported",
     1,
     "3B020304",
     0,
     0,
     {{kOpen, 100, "Card is not supported", ""}},
     {"Durchlauf Nr 1", "Errornr: 100", kOpen + ": Card is not supported", "Bin in finally",
      kWarning}},
    {"notSupportedByEither",
     2,
     "3B020304",
     0,
     0,
     {{kOpen, 100, "Card is not supported", ""}},
     {"Durchlauf Nr 1", "Errornr: 100", "Durchlauf Nr 2", "Errornr: 100",
      kOpen + ": Card is not supported", "Bin in finally", kWarning}},
    {"issuerUnreadable",
     2,
     "3BF2180002C10A31FE58C80874",
     0,
     -1,
     {{kOpen, 0, "Could not analyze if cryptoCard is supported", ""}},
     {"Durchlauf Nr 1", "Errornr: 125", kOpen + ": Could not analyze if cryptoCard is supported",
      "Bin in finally", kWarning}},
    {"emptyReader",
     1,
     nullptr,
     0,
     -1,
     {{kOpen, 0, "Could not analyze if cryptoCard is supported", ""}},
     {"Durchlauf Nr 1", "Errornr: 0", kOpen + ": Could not analyze if cryptoCard is supported",
      "Bin in finally", kWarning}},
    {"noAnalyzer",
     0,
     "3BE200FFC11031FE55C8029C",
     0,
     -1,
     {{kOpen, 10,
       "No Analyzers registered, so no card will be supported. You have to update the "
       "sourcecode in  method registerAnalyzers() to register Analyzers in TCryptoCardManager ",
       ""}},
     {kOpen + ": No Analyzers registered, so no card will be supported. You have to update the "
              "sourcecode in  method registerAnalyzers() to register Analyzers in "
              "TCryptoCardManager ",
      "Bin in finally", kWarning}},
};

class ManagerOpen : public testing::TestWithParam<Row> {};

TEST_P(ManagerOpen, ResultStateEntriesAndTraces) {
    const Row& row = GetParam();
    // Declared before the device and therefore destroyed after it, so the device does not outlive
    // the card it was given.
    std::unique_ptr<SimCard> simCard;
    SimDevice device;
    if (row.atr != nullptr) {
        simCard = card(row.atr);
        device.insertCard(*simCard);
    }
    cardsAlive = 0;
    Manager manager(row.analyzers);
    CaptureStdout();
    // A junk address, there to show that open overwrites the pointer even when it fails. It must
    // not be dereferenced or deleted.
    ACryptoCard* ccard = reinterpret_cast<ACryptoCard*>(0x1);
    const int result = manager.openCryptoCard(&ccard, &device);
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(manager.getCardIdentified(), row.state);
    EXPECT_EQ(entries(manager), row.managerEntries);
    EXPECT_EQ(managerTraces(out), row.traces);
    EXPECT_EQ(ccard != nullptr, row.result == 1);
    // The result doubles as the expected count: one object after success, none after failure.
    EXPECT_EQ(cardsAlive, row.result);

    CaptureStdout();
    // Closing returns 1 also in the rows where open failed and the pointer is already null. Either
    // way the state goes back to -1.
    EXPECT_EQ(manager.closeCryptoCard(&ccard), 1);
    EXPECT_EQ(ccard, nullptr);
    EXPECT_EQ(cardsAlive, 0);
    EXPECT_EQ(manager.getCardIdentified(), -1);
    // A second close only warns.
    EXPECT_EQ(manager.closeCryptoCard(&ccard), 1);
    EXPECT_EQ(managerTraces(GetCapturedStdout()).back(), kWarning);
}

// GoogleTest accepts letters, digits and underscores in these names and wants them unique, which
// limits what a row's name may be.
INSTANTIATE_TEST_SUITE_P(Rows, ManagerOpen, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TCryptoCardManager, ConstructionAndDestructionTraces) {
    // The inner braces end the manager's life before the output is fetched, so the destructor's
    // line is part of it.
    CaptureStdout();
    { TCryptoCardManager manager; }
    EXPECT_EQ(managerTraces(GetCapturedStdout()),
              (std::vector<std::string>{"Registrating AlmCCAnalyzerV3", "Registration done",
                                        "*** End: Constructor TCryptoCardManager ***",
                                        "*** End: Destructor TCryptoCardManager ***"}));
}

// A null device makes the construction inside open throw. The exception is passed on instead of
// becoming result 0, with the pointer still null and the state still -1.
TEST(TCryptoCardManager, ProbeThatCannotBeBuiltReachesTheCaller) {
    CaptureStdout();
    Manager manager;
    ACryptoCard* ccard = nullptr;
    EXPECT_THROW(manager.openCryptoCard(&ccard, nullptr), TPXConstructorException);
    // The text is not needed, but the capture has to be ended, as GoogleTest aborts when a second
    // one is started on top.
    GetCapturedStdout();
    EXPECT_EQ(ccard, nullptr);
    EXPECT_EQ(manager.getCardIdentified(), -1);
}

TEST(TCryptoCardManager, CardOutlivesTheManager) {
    auto simCard = card("3BE200FFC11031FE55C8029C");
    SimDevice device;
    device.insertCard(*simCard);
    cardsAlive = 0;
    ACryptoCard* ccard = nullptr;
    CaptureStdout();
    {
        Manager manager;
        ASSERT_EQ(manager.openCryptoCard(&ccard, &device), 1);
    }
    GetCapturedStdout();
    // The manager is gone by now and did not take the card with it; from here the caller has to
    // delete it.
    EXPECT_EQ(cardsAlive, 1);
    // Calls into the card to show that it still works without its manager. The temporary int lives
    // until the end of the expression, long enough for the reference parameter.
    EXPECT_EQ(ccard->getPINLength(*std::make_unique<int>().get()), 1);
    delete ccard;
    EXPECT_EQ(cardsAlive, 0);
}

} // namespace

namespace {

// A file that cannot be opened gives an empty string, not an error, so the failure shows up later,
// when the card is built or recognised.
std::string fixtureText(const std::string& file) {
    std::ifstream in(std::string(CARD_FIXTURES) + "/" + file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fixture card's text with one line, found by its start, replaced.
std::string withLine(const std::string& text, const std::string& prefix, const std::string& line) {
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out += (l.rfind(prefix, 0) == 0 ? line : l) + "\n";
    return out;
}

// The text is a function so that the fixture file is read when the test runs and not while static
// objects are initialised.
struct FixtureRow {
    const char* name;
    std::function<std::string()> text;
    const char* profileName;
};

void PrintTo(const FixtureRow& row, std::ostream* os) {
    *os << row.name;
}

// The two m43 rows share one fixture and so one ATR. They differ in the content of EF 0102 alone,
// which is enough to switch from the student to the employee class.
const FixtureRow kFixtures[] = {
    {"gpk2000", [] { return fixtureText("gpk2000.card"); }, "ALMCCGPK2000"},
    // The older cards' fixtures carry ATRs of their own; the analyzer's table decides here.
    {"m3", [] { return withLine(fixtureText("m3.card"), "atr ", "atr 3BE200FFC110315255C80133"); },
     "ALMCCM3"},
    {"gpk8000Older",
     [] {
         return withLine(fixtureText("gpk8000-older.card"), "atr ", "atr 3BA70040188065A209010152");
     },
     "ALMCCGPK8000V1"},
    {"gpk16000", [] { return fixtureText("gpk16000-profile.card"); }, "TALMCCStudGPK16000"},
    {"gpk8000Employee", [] { return fixtureText("gpk8000-profile.card"); }, "almccemployeev1"},
    {"m4", [] { return fixtureText("m4-profile.card"); }, "almccstudentm4"},
    {"m43Student", [] { return fixtureText("m4_3-profile.card"); }, "almccstudentm4"},
    {"m43Employee",
     [] {
         return withLine(fixtureText("m4_3-profile.card"), "ef 3F00/0100/0102 ",
                         "ef 3F00/0100/0102 : 444531303830443610010004");
     },
     "almccemployeeM4_3"},
};

class ManagerOnFixtureCards : public testing::TestWithParam<FixtureRow> {};

// The manager as the application builds it, with the real card classes.
TEST_P(ManagerOnFixtureCards, BuildsTheCardClassOfTheFamily) {
    const FixtureRow& row = GetParam();
    auto sim = SimCardText::build(row.text());
    SimDevice device;
    device.insertCard(*sim);
    // Has to come before the manager is built, because its constructor already writes trace lines.
    CaptureStdout();
    TCryptoCardManager manager;
    ACryptoCard* ccard = nullptr;
    // The streamed part is evaluated just on failure, where it shows the traces and ends the
    // capture. On success the call further down does that, so the capture is fetched once on
    // either path.
    ASSERT_EQ(manager.openCryptoCard(&ccard, &device), 1) << GetCapturedStdout();
    EXPECT_EQ(manager.getCardIdentified(), 1);
    EXPECT_EQ(ccard->getProfileName(), row.profileName);
    // Recognition alone does not prove that the chosen class fits, so the card is also opened and
    // its serial number read.
    EXPECT_EQ(ccard->open(), 1);
    std::string sn;
    EXPECT_EQ(ccard->getCardSN(sn), 1);
    EXPECT_FALSE(sn.empty());
    EXPECT_EQ(ccard->close(), 1);
    EXPECT_EQ(manager.closeCryptoCard(&ccard), 1);
    GetCapturedStdout();
    EXPECT_EQ(ccard, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, ManagerOnFixtureCards, testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
