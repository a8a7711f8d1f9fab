/*
 * Checks how the analyzer turns the card in a device into a card object, and what it reports when
 * that fails. A simulated card, made from an ATR and an optional issuer reference, goes into a
 * SimDevice; where a disconnect must fail or the factory needs the device, a RecordingDevice wraps
 * it. The analyzer probes the card and then asks the injected factory for an object, which may be
 * a stub or an exception. Tests compare the result, the error list, the captured trace and
 * getCardIdentified, which is -1 on a new analyzer or after a failed construction and 0 when the
 * probe itself failed.
 */
#include "../cardtest.h"
#include "../stubcryptocard.h"
#include "recognitiontable.h"
#include "recordingdevice.h"
#include "simcardbuilder.h"
#include "simdevice.h"
#include "talmccanalyzerv3.h"
#include "tiso7816card.h"
#include "tpxconstructorexception.h"
#include "tracelinetext.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>

using cardtest::entries;
using cardtest::Entry;
using cardtest::RecordingDevice;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using namespace recognition;

namespace {

// The rows come from the shared recognition table, which the PC/SC test runs as well, so a row
// added there is tested over both transports.
class Recognition : public testing::TestWithParam<RecognitionRow> {};

TEST_P(Recognition, ClassBuiltStateAndProbeCommands) {
    const RecognitionRow& row = GetParam();
    auto card = makeCard(row.atr, row.issuer);
    SimDevice sim;
    sim.insertCard(*card);
    // Answers are counted from 1, so this replaces the reply to the fourth command after the card
    // went in. It has to be set before checkRecognition starts the probe.
    if (row.answerInstead != nullptr)
        sim.faults().answerBytes(4, row.answerInstead);
    checkRecognition(row, sim, sim.log());
}

INSTANTIATE_TEST_SUITE_P(Rows, Recognition, testing::ValuesIn(kRecognition),
                         [](const auto& info) { return std::string(info.param.name); });

// One way to a card class, with the two error numbers the analyzer records when building it
// throws: the first for a TPXConstructorException, the second for another exception. An empty
// issuer leaves EF 0102 off the card.
struct ConstructionRow {
    const char* name;
    const char* atr;
    std::optional<std::string> issuer;
    int constructorErrorNo;
    int otherErrorNo;
    const char* className;
};

void PrintTo(const ConstructionRow& row, std::ostream* os) {
    *os << row.name;
}

// Where an ATR appears twice, the issuer decides. kAtrGPK16000 leads to TAlmCCGPK8000V1 or
// TALMCCStudGPK16000, for instance. The numbers belong to the path and not to the class:
// TAlmCCGPK8000V1 is reached with 114 and 120, 114 and 99, or 140 and 145.
const ConstructionRow kConstruction[] = {
    {"gpk2000", kAtrGPK2000, std::nullopt, 110, 111, "TAlmCCGPK2000"},
    {"m3", kAtrM3, std::nullopt, 112, 113, "TAlmCCM3"},
    {"gpk8000", kAtrGPK8000, std::nullopt, 114, 120, "TAlmCCGPK8000V1"},
    {"gpk16000Older", kAtrGPK16000, kOlderGPK8000, 114, 99, "TAlmCCGPK8000V1"},
    {"gpk16000Student", kAtrGPK16000, kStudentGPK16000, 114, 99, "TALMCCStudGPK16000"},
    {"gpk8000Employee", kAtrGPK8000Employee, kEmployeeGPK8000, 130, 135, "TAlmCCEmployeeV1"},
    {"gpk8000EmployeeAtrOther", kAtrGPK8000Employee, kOtherIssuer, 140, 145, "TAlmCCGPK8000V1"},
    {"m4", kAtrM4, std::nullopt, 150, 160, "TALMCCStudentM4"},
    {"m43Employee", kAtrM4_3, kEmployeeM4_3, 130, 135, "TALMCCEmployeeM4_3"},
    {"m43Student", kAtrM4_3, kOtherIssuer, 114, 99, "TALMCCStudentM4_3"},
};

class ConstructionFailure : public testing::TestWithParam<ConstructionRow> {};

TEST_P(ConstructionFailure, RecordsTheRowsNumberAndHandsOutNothing) {
    const ConstructionRow& row = GetParam();
    for (bool constructorException : {true, false}) {
        // Card, device, factory and analyzer are made anew for both kinds of exception, because
        // the error list is compared as a whole and must not hold an entry from the first pass.
        auto card = makeCard(row.atr, row.issuer);
        SimDevice sim;
        sim.insertCard(*card);
        RecordingDevice device(sim);
        Factory factory;
        factory.device = &device;
        // The factory calls this in the middle of the analyzer's attempt. The bad_alloc stands for
        // exceptions outside the card library's own type, which carry no text to pass on.
        factory.thrower = [&](AlmCardClass) {
            if (!constructorException)
                throw std::bad_alloc();
            // The four values set here come back in the entry's detail: number 0, class TCard, the
            // constructor's signature and the message are joined to "Exception Nr. 0 in
            // TCard.TCard(...) : Call to method setSecrets failed".
            TPXConstructorException e;
            e.set("TCard", "TCard(ADevice* device,int keepOpen)", 0,
                  "Call to method setSecrets failed", "");
            throw e;
        };
        TAlmCCAnalyzerV3 analyzer(factory.function());
        ACryptoCard* ccard = nullptr;
        CaptureStdout();
        EXPECT_EQ(analyzer.openCryptoCard(&ccard, &device, 0), 0);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(ccard, nullptr);
        EXPECT_EQ(analyzer.getCardIdentified(), -1);
        const Entry expected =
            constructorException
                ? Entry{kOpen, row.constructorErrorNo,
                        std::string("TPXConstructorException while trying to create instance of ") +
                            row.className,
                        "Exception Nr. 0 in TCard.TCard(ADevice* device,int keepOpen) : Call to "
                        "method setSecrets failed"}
                : Entry{kOpen, row.otherErrorNo,
                        std::string("unknown exception while trying to create instance of ") +
                            row.className,
                        ""};
        // The whole list is compared, so a second entry for the same failure would also break the
        // test.
        EXPECT_EQ(entries(analyzer), std::vector<Entry>{expected});
        // The failure has to reach the trace too, as location and message, since that is what
        // remains when the caller drops the error list.
        EXPECT_NE(out.find(kOpen + ": " + expected.message), std::string::npos);
        EXPECT_NE(out.find("CardIdentified: -1"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConstructionFailure, testing::ValuesIn(kConstruction),
                         [](const auto& info) { return std::string(info.param.name); });

// One way through the probe with the error number expected when its close fails. Apart from
// gpk2000, the rows without an issuer expect 3 and those with an issuer expect 4, so the number
// tells which close it was.
struct CloseRow {
    const char* name;
    const char* atr;
    std::optional<std::string> issuer;
    int errorNo; // 0: the close result does not count and the card is built
};

void PrintTo(const CloseRow& row, std::ostream* os) {
    *os << row.name;
}

// A probe that cannot close never leaves a card object behind and always says why, so that the
// manager cannot take an older "not supported" entry for this attempt's.
const CloseRow kClose[] = {
    {"gpk2000", kAtrGPK2000, std::nullopt, 0},
    {"m3", kAtrM3, std::nullopt, 3},
    {"gpk8000", kAtrGPK8000, std::nullopt, 3},
    {"gpk16000Student", kAtrGPK16000, kStudentGPK16000, 4},
    {"gpk8000Employee", kAtrGPK8000Employee, kEmployeeGPK8000, 4},
    {"gpk8000EmployeeAtrOther", kAtrGPK8000Employee, kOtherIssuer, 4},
    {"m4", kAtrM4, std::nullopt, 3},
    {"m43Employee", kAtrM4_3, kEmployeeM4_3, 4},
    {"m43Student", kAtrM4_3, kOtherIssuer, 4},
};

class ProbeCloseFailure : public testing::TestWithParam<CloseRow> {};

TEST_P(ProbeCloseFailure, RecordsAnEntryOtherThan100) {
    const CloseRow& row = GetParam();
    auto card = makeCard(row.atr, row.issuer);
    SimDevice sim;
    sim.insertCard(*card);
    RecordingDevice device(sim);
    // Set before the analyzer runs, so that the probe's own disconnect is the one that fails.
    device.failDisconnect = true;
    Factory factory;
    factory.device = &device;
    TAlmCCAnalyzerV3 analyzer(factory.function());
    // An older "not supported" entry on top of the list must not speak for this attempt.
    analyzer.setLastError(kOpen, 100, "Card not supported", "");
    ACryptoCard* ccard = nullptr;
    CaptureStdout();
    const int result = analyzer.openCryptoCard(&ccard, &device, 0);
    GetCapturedStdout();
    // For gpk2000 the attempt succeeds in spite of the failed close. The object then belongs to
    // the caller and is deleted here, while the device it was built on still exists.
    if (row.errorNo == 0) {
        EXPECT_EQ(result, 1);
        EXPECT_NE(ccard, nullptr);
        delete ccard;
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ccard, nullptr);
    // The close is checked before the factory is asked, so no object was built that would have to
    // be deleted again.
    EXPECT_TRUE(factory.built.empty());
    EXPECT_EQ(analyzer.getCardIdentified(), 0);
    // The entry seeded above is still in the list, so the last entry is compared and not the whole
    // list.
    EXPECT_EQ(entries(analyzer).back(), (Entry{kOpen, row.errorNo, "scard->close failed", ""}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ProbeCloseFailure, testing::ValuesIn(kClose),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TAlmCCAnalyzerV3, EmptyReaderAndNoDevice) {
    Factory factory;
    TAlmCCAnalyzerV3 analyzer(factory.function());
    SimDevice empty;
    ACryptoCard* ccard = nullptr;
    CaptureStdout();
    // An empty reader is an ordinary failure: result 0 and an entry, no exception. The null device
    // below is the case that throws.
    EXPECT_EQ(analyzer.openCryptoCard(&ccard, &empty, 0), 0);
    EXPECT_EQ(analyzer.getCardIdentified(), 0);
    EXPECT_EQ(entries(analyzer).back(),
              (Entry{kOpen, 0, "Card->open()failed for given device", ""}));

    // Without a device the probe cannot be built: the exception reaches the caller.
    EXPECT_THROW(analyzer.openCryptoCard(&ccard, nullptr, 0), TPXConstructorException);
    GetCapturedStdout();
    EXPECT_EQ(ccard, nullptr);
    EXPECT_EQ(analyzer.getCardIdentified(), 0);
}

TEST(TAlmCCAnalyzerV3, ReadEFIssuerNamesTheStepThatFailed) {
    // The card is held as a function, so it is built when its row runs; a unique_ptr could not be
    // copied out of an initializer list.
    struct Row {
        const char* name;
        std::function<std::unique_ptr<SimCard>()> card;
        int errorNo;
        const char* message;
    };
    // The first card has nothing but an ATR, so the search stops at the directory with 15. The
    // second has DF 0100 but no issuer file and gets one step further, to 20.
    const Row rows[] = {
        {"noDF", [] { return SimCardBuilder().atr(kAtrM4_3).build(); }, 15,
         "scard->select DF 0100 failed"},
        {"noEF", [] { return makeCard(kAtrM4_3, std::nullopt); }, 20,
         "scard->select EF 0102 failed"},
    };
    for (const Row& row : rows) {
        auto card = row.card();
        SimDevice sim;
        sim.insertCard(*card);
        TISO7816Card probe(&sim, 0);
        // readEFIssuer works on a card that is already connected; the test plays the part of
        // openCryptoCard and opens the probe first.
        ASSERT_EQ(probe.open(), 1);
        TAlmCCAnalyzerV3 analyzer(Factory().function());
        // The stale text shows that the reference is emptied on failure, so a caller cannot
        // compare an old issuer by mistake.
        std::string reference = "stale";
        CaptureStdout();
        EXPECT_EQ(analyzer.readEFIssuer(reference, &probe), 0) << row.name;
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(reference, "");
        EXPECT_EQ(entries(analyzer), (std::vector<Entry>{{kRead, row.errorNo, row.message, ""}}));
        EXPECT_NE(out.find("ok: 0"), std::string::npos);
    }
    TAlmCCAnalyzerV3 analyzer(Factory().function());
    std::string reference;
    CaptureStdout();
    // A null card is reported as error 1 and does not throw, unlike the null device given to
    // openCryptoCard.
    EXPECT_EQ(analyzer.readEFIssuer(reference, nullptr), 0);
    GetCapturedStdout();
    EXPECT_EQ(entries(analyzer).back(), (Entry{kRead, 1, "scard is a NULL-Pointer", ""}));
}

TEST(TAlmCCAnalyzerV3, TraceOfASuccessfulM4Attempt) {
    auto card = makeCard(kAtrM4, std::nullopt);
    SimDevice sim;
    sim.insertCard(*card);
    RecordingDevice device(sim);
    Factory factory;
    factory.device = &device;
    CaptureStdout();
    {
        // The analyzer lives in an inner block so that its destructor runs, and writes its line,
        // before the captured output is fetched.
        TAlmCCAnalyzerV3 analyzer(factory.function());
        ACryptoCard* ccard = nullptr;
        ASSERT_EQ(analyzer.openCryptoCard(&ccard, &device, 0), 1);
        delete ccard;
    }
    std::vector<std::string> texts;
    std::istringstream in(GetCapturedStdout());
    for (std::string line; std::getline(in, line);) {
        // The helper strips the source prefix and yields nothing for a line of another form, so a
        // stray print from elsewhere fails here with its text.
        const auto text = traceLineText(line, "talmccanalyzerv3");
        ASSERT_TRUE(text) << line;
        texts.push_back(*text);
    }
    // Comparing the complete list fixes the order of the lines and also catches an extra one.
    EXPECT_EQ(texts, (std::vector<std::string>{"*** End: Constructor TAlmCCAnalyzerV3 ***",
                                               std::string("ATR :") + kAtrM4, "ALMCRYPTOCARDV1",
                                               "CardIdentified: 1",
                                               "*** End: Destructor TAlmCCAnalyzerV3 ***"}));
}

TEST(TAlmCCAnalyzerV3, ParametersAreCarried) {
    TAlmCCAnalyzerV3 analyzer(Factory().function());
    EXPECT_EQ(analyzer.getParamList(), (std::vector<int>{0, 1}));
    EXPECT_EQ(analyzer.getParam(), 0);
    // 7 is accepted although the list holds 0 and 1, and the list can later be replaced by one
    // without 7: the two values are stored without being checked against each other.
    EXPECT_EQ(analyzer.setParam(7), 1);
    EXPECT_EQ(analyzer.getParam(), 7);
    EXPECT_EQ(analyzer.setParamList({3}), 1);
    EXPECT_EQ(analyzer.getParamList(), std::vector<int>{3});
    // No attempt was made, so the marker still has its starting value.
    EXPECT_EQ(analyzer.getCardIdentified(), -1);
}

} // namespace
