// The recognition table of the institution's analyzer: one row per card kind the analyzer tells
// apart, with the card it reads and what it must make of it. Shared by the in-process test and
// the run through the real pcscd.
#pragma once

#include "../cardtest.h"
#include "../stubcryptocard.h"
#include "recordingdevice.h"
#include "simapdulog.h"
#include "simcardbuilder.h"
#include "stacklogon.h"
#include "talmccanalyzerv3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace recognition {

using cardtest::RecordingDevice;

inline const std::string kOpen =
    "talmccanalyzerv3:openCryptoCard(ACryptoCard** ccard,ADevice* device, int keepOpen=0)";
inline const std::string kRead =
    "talmccanalyzerv3:readEFIssuer(string &issuerReference, TISO7816Card "
    "*scard)";

inline const char kAtrGPK2000[] = "3B27008065A202028237";
inline const char kAtrM3[] = "3BE200FFC110315255C80133";
inline const char kAtrGPK8000[] = "3BA70040188065A209010152";
inline const char kAtrGPK16000[] = "3BA70040188065A209010352";
inline const char kAtrGPK8000Employee[] = "3BA70040188065A208010152";
inline const char kAtrM4[] = "3BE200FFC11031FE55C8029C";
inline const char kAtrM4_3[] = "3BF2180002C10A31FE58C80874";

// Issuer references as the issuer writes them: the ASCII issuer id, then the card-type number.
inline std::string asciiHex(const std::string& text) {
    std::string out;
    char buf[3];
    for (unsigned char c : text) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}
inline const std::string kStudentGPK16000 = asciiHex("DE1080D6") + "10010105";
inline const std::string kEmployeeGPK8000 = asciiHex("DE1080D6") + "10010003";
inline const std::string kEmployeeM4_3 = asciiHex("DE1080D6") + "10010004";
inline const std::string kOlderGPK8000 = asciiHex("04949108") + "00000001";
inline const std::string kOtherIssuer = asciiHex("XY9999Z1") + "10010004";

inline const std::vector<std::string> kProbeCommands = {"00A40000023F00", "00A40100020100",
                                                        "00A40200020102", "00B000000C"};

// A card as the analyzer sees it: an ATR and, when given, the issuer reference in EF 0102.
inline std::unique_ptr<SimCard> makeCard(const std::string& atr,
                                         std::optional<std::string> issuer) {
    SimCardBuilder builder;
    builder.atr(atr).df("3F00/0100");
    if (issuer)
        builder.transparent("3F00/0100/0102", *issuer);
    return builder.build();
}

// Builds stub cards, or with `real` the card classes themselves, and notes what it was asked
// for, and when, in the device's event list.
struct Factory {
    RecordingDevice* device = nullptr;
    std::vector<AlmCardClass> built;
    std::function<void(AlmCardClass)> thrower;
    bool real = false;

    AlmCardFactory function() {
        return [this](AlmCardClass cardClass, ADevice* d, int keepOpen) -> ACryptoCard* {
            EXPECT_EQ(d, device);
            EXPECT_EQ(keepOpen, 0);
            if (thrower)
                thrower(cardClass);
            device->events.push_back(std::string("construct ") + almCardClassName(cardClass));
            built.push_back(cardClass);
            if (real)
                return createAlmCryptoCard(cardClass, d, keepOpen);
            return new cardtest::DefaultsCard();
        };
    }
};

struct RecognitionRow {
    const char* name;
    const char* atr;
    std::optional<std::string> issuer; // EF 0102; nullopt: no such file
    const char* answerInstead;         // the READ BINARY's answer when not nullptr
    const char* built;                 // class name, or nullptr: none
    int state;
    int errorNo; // the analyzer's newest entry when nothing was built
    const char* message;
    std::size_t probeCommands; // how many of the four probe commands went to the card
};

inline void PrintTo(const RecognitionRow& row, std::ostream* os) {
    *os << row.name;
}

inline const RecognitionRow kRecognition[] = {
    {"gpk2000", kAtrGPK2000, std::nullopt, nullptr, "TAlmCCGPK2000", 1, 0, "", 0},
    {"m3", kAtrM3, std::nullopt, nullptr, "TAlmCCM3", 1, 0, "", 0},
    {"gpk8000", kAtrGPK8000, std::nullopt, nullptr, "TAlmCCGPK8000V1", 1, 0, "", 0},
    {"gpk16000Older", kAtrGPK16000, kOlderGPK8000, nullptr, "TAlmCCGPK8000V1", 1, 0, "", 4},
    {"gpk16000Student", kAtrGPK16000, kStudentGPK16000, nullptr, "TALMCCStudGPK16000", 1, 0, "", 4},
    {"gpk16000Other", kAtrGPK16000, kOtherIssuer, nullptr, nullptr, 0, 100, "Card not supported",
     4},
    {"gpk16000Short", kAtrGPK16000, kStudentGPK16000, "DE10809000", nullptr, 0, 126,
     "readEFIssuer failed", 4},
    {"gpk16000Unreadable", kAtrGPK16000, std::nullopt, nullptr, nullptr, 0, 125,
     "readEFIssuer failed", 3},
    {"gpk8000Employee", kAtrGPK8000Employee, kEmployeeGPK8000, nullptr, "TAlmCCEmployeeV1", 1, 0,
     "", 4},
    {"gpk8000EmployeeAtrOther", kAtrGPK8000Employee, kOtherIssuer, nullptr, "TAlmCCGPK8000V1", 1, 0,
     "", 4},
    {"gpk8000EmployeeAtrShort", kAtrGPK8000Employee, kEmployeeGPK8000, "4445319000",
     "TAlmCCGPK8000V1", 1, 0, "", 4},
    {"gpk8000EmployeeAtrUnreadable", kAtrGPK8000Employee, std::nullopt, nullptr, nullptr, 0, 125,
     "Card not supported", 3},
    {"m4", kAtrM4, std::nullopt, nullptr, "TALMCCStudentM4", 1, 0, "", 0},
    {"m43Employee", kAtrM4_3, kEmployeeM4_3, nullptr, "TALMCCEmployeeM4_3", 1, 0, "", 4},
    {"m43Student", kAtrM4_3, kOtherIssuer, nullptr, "TALMCCStudentM4_3", 1, 0, "", 4},
    {"m43Short", kAtrM4_3, kEmployeeM4_3, "4445319000", "TALMCCStudentM4_3", 1, 0, "", 4},
    {"m43Unreadable", kAtrM4_3, std::nullopt, nullptr, nullptr, 0, 125, "Card not supported", 3},
    {"unknownAtr", "3B020304", std::nullopt, nullptr, nullptr, 0, 100, "Card not supported", 0},
    {"atrOneByteLonger", "3BE200FFC11031FE55C8029C00", std::nullopt, nullptr, nullptr, 0, 100,
     "Card not supported", 0},
};

// The profile name each card class gives itself.
inline std::string profileNameOf(const std::string& cardClass) {
    static const std::map<std::string, std::string> names = {
        {"TAlmCCGPK2000", "ALMCCGPK2000"},       {"TAlmCCM3", "ALMCCM3"},
        {"TAlmCCGPK8000V1", "ALMCCGPK8000V1"},   {"TALMCCStudGPK16000", "TALMCCStudGPK16000"},
        {"TAlmCCEmployeeV1", "almccemployeev1"}, {"TALMCCStudentM4", "almccstudentm4"},
        {"TALMCCStudentM4_3", "almccstudentm4"}, {"TALMCCEmployeeM4_3", "almccemployeeM4_3"},
    };
    return names.at(cardClass);
}

// One attempt of the analyzer on the reader `inner` holding the row's card, whose commands `log`
// shows as the card received them. With `realClasses` the analyzer builds the card classes
// themselves instead of stubs.
inline void checkRecognition(const RecognitionRow& row, ADevice& inner, const SimApduLog& log,
                             bool realClasses = false) {
    using cardtest::entries;
    using cardtest::Entry;
    RecordingDevice device(inner);
    Factory factory;
    factory.device = &device;
    factory.real = realClasses;

    testing::internal::CaptureStdout();
    ACryptoCard* ccard = reinterpret_cast<ACryptoCard*>(0x1);
    int result = 0;
    std::vector<std::string> events;
    {
        TAlmCCAnalyzerV3 analyzer(factory.function());
        result = analyzer.openCryptoCard(&ccard, &device, 0);
        // A real card object's end (closeCryptoCard) adds events of its own.
        events = device.events;
        EXPECT_EQ(analyzer.getCardIdentified(), row.state);
        if (row.built == nullptr) {
            const auto list = entries(analyzer);
            EXPECT_FALSE(list.empty());
            if (!list.empty()) {
                EXPECT_EQ(list.back(), (Entry{kOpen, row.errorNo, row.message, ""}));
            }
        } else {
            EXPECT_TRUE(entries(analyzer).empty());
            if (realClasses && ccard != nullptr) {
                EXPECT_EQ(stacklogon::className(*ccard), row.built);
                EXPECT_EQ(ccard->getProfileName(), profileNameOf(row.built));
            }
        }
        EXPECT_EQ(analyzer.closeCryptoCard(&ccard), 1);
        EXPECT_EQ(ccard, nullptr);
        EXPECT_EQ(analyzer.getCardIdentified(), -1);
    }
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, row.built != nullptr ? 1 : 0);
    if (row.built != nullptr) {
        EXPECT_EQ(factory.built.size(), 1u);
        if (!factory.built.empty()) {
            EXPECT_STREQ(almCardClassName(factory.built[0]), row.built);
        }
        // The probe's session is closed before the card object is built.
        EXPECT_GE(events.size(), 2u);
        if (events.size() >= 2) {
            EXPECT_EQ(events[events.size() - 2], "disconnect");
        }
        EXPECT_EQ(events.back(), std::string("construct ") + row.built);
    } else {
        EXPECT_TRUE(factory.built.empty());
    }
    EXPECT_EQ(log.commands(), std::vector<std::string>(kProbeCommands.begin(),
                                                       kProbeCommands.begin() +
                                                           static_cast<long>(row.probeCommands)));
    EXPECT_NE(out.find("CardIdentified: " + std::to_string(row.state)), std::string::npos);
}

} // namespace recognition
