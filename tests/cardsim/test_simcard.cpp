// The card model and its ISO 7816-4 personality, driven with raw APDUs.
#include "simapdu.h"
#include "simcard.h"
#include "simcardbuilder.h"
#include "simhex.h"
#include "simisopersonality.h"
#include "simstatus.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Eight bytes, the ASCII digits 1 to 8. The command tables below spell the same value out in their
// VERIFY commands with Lc 08, so changing it here alone makes those rows fail.
const std::string kPin = "3132333435363738";

// The expected answers below depend on this layout. 0101 holds six bytes, so offset 6 is its end
// and offset 7 lies outside. 0110 is a DF inside 0100 and lets a row select back to its parent,
// while 0200 is an EF beside 0100 under the MF. Code 1 starts with three tries and code 2 with
// two.
std::unique_ptr<SimCard> sampleCard() {
    return SimCardBuilder()
        .atr("3B 02 14 50")
        .code(1, kPin, 3)
        .code(2, "0000000000000000", 2)
        .df("3F00/0100")
        .df("3F00/0100/0110")
        .transparent("3F00/0100/0101", "00 11 22 33 44 55")
        .transparent("3F00/0100/0102", "0000", SimAccessRules().update(SimAccess::afterCode(1)))
        .transparent("3F00/0100/0103", "AA", SimAccessRules().read(SimAccess::never()))
        .records("3F00/0100/0104", {"0102", "030405"})
        .transparent("3F00/0200", "BEEF")
        .build();
}

// Sends hex (blanks allowed), answers hex.
std::string send(SimCard& card, const std::string& command) {
    // The string holds the answer data followed by the two status bytes, so its last four digits
    // are the status word.
    return simhex::toHex(card.transmit(simhex::toBytes(command)));
}

// After the four header bytes a single fifth byte is Le. With more bytes the fifth is Lc, and what
// follows must be exactly Lc bytes, or Lc bytes and one Le byte. For 00 A4 00 00 02 3F 00 that
// makes 5 + 2 = 7 bytes and no Le; an eighth byte would be Le, and a ninth makes the APDU invalid.
TEST(SimApdu, FormIsDecidedByLength) {
    struct Row {
        const char* name;
        const char* hex;
        bool valid;
        std::string data;
        bool hasLe;
        // Stays 0 when there is no Le byte. An Le byte of 00 is stored as 256, so hasLe and not
        // this value tells whether an answer length was given.
        int le;
    } rows[] = {
        {"header only", "00 A4 00 00", true, "", false, 0},
        {"Le only", "00 B0 00 00 10", true, "", true, 16},
        {"Le 00 is 256", "00 B0 00 00 00", true, "", true, 256},
        {"data only", "00 A4 00 00 02 3F 00", true, "3F00", false, 0},
        {"data and Le", "00 2A 9E 9A 01 AB 80", true, "AB", true, 128},
        {"too short", "00 A4 00", false, "", false, 0},
        {"Lc beyond the bytes", "00 A4 00 00 03 3F 00", false, "", false, 0},
        {"two bytes after the data", "00 A4 00 00 01 3F 00 00", false, "", false, 0},
        {"Lc 00 with data", "00 A4 00 00 00 3F", false, "", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto apdu = SimApdu::parse(simhex::toBytes(row.hex));
        // ASSERT leaves the whole test on a mismatch, because the comparisons further down
        // dereference the parsed APDU.
        ASSERT_EQ(apdu.has_value(), row.valid);
        // Rows that expect a refusal are done here; they have no fields to compare.
        if (!apdu)
            continue;
        EXPECT_EQ(simhex::toHex(apdu->data), row.data);
        EXPECT_EQ(apdu->hasLe, row.hasLe);
        EXPECT_EQ(apdu->le, row.le);
    }
}

// One row per rule of the ISO personality: the commands run in order on a fresh card.
TEST(SimIsoPersonality, AnswersEachCommandAsTheStandardSays) {
    // Rows on 0101 (00 11 22 33 44 55) show the arithmetic: offset 2 with Le 3 gives 22 33 44 and
    // 9000, while offset 4 with Le 4 finds only 44 55 and ends in 6282. WRITE BINARY ORs the new
    // bytes in: 0F 0F over 00 11 leaves 0F 1F.
    struct Row {
        const char* name;
        std::vector<const char*> commands;
        // Only the answer to the last command is compared, so a failing SELECT earlier in a row
        // shows up as a wrong answer here. 6109 offers nine bytes, the length of the FCP 62 07 82
        // 01 38 83 02 3F 00; fetching four of them leaves five, hence 6105.
        const char* lastAnswer;
    } rows[] = {
        {"unpowered card answers nothing", {}, ""},
        {"select MF offers its FCP", {"00A40000023F00"}, "6109"},
        {"select without FCP", {"00A4000C023F00"}, "9000"},
        {"select unknown FID", {"00A4000C024711"}, "6A82"},
        {"P1 01 finds only child DFs", {"00A4010C020101"}, "6A82"},
        {"P1 02 finds only EFs", {"00A4020C020100"}, "6A82"},
        {"P1 00 finds a sibling of the current DF", {"00A4000C020100", "00A4000C020200"}, "9000"},
        {"P1 00 finds the parent DF",
         {"00A4000C020100", "00A4000C020110", "00A4000C020100", "00A4020C020101"},
         "9000"},
        {"unknown P1", {"00A4080C023F00"}, "6A86"},
        {"select without data", {"00A4000C"}, "6700"},
        {"read without current EF", {"00B0000001"}, "6986"},
        {"read binary", {"00A4000C020100", "00A4000C020101", "00B0000203"}, "2233449000"},
        {"read binary Le 00 takes the rest",
         {"00A4000C020100", "00A4000C020101", "00B0000400"},
         "44559000"},
        {"read binary beyond the end",
         {"00A4000C020100", "00A4000C020101", "00B0000404"},
         "44556282"},
        {"read binary at the end", {"00A4000C020100", "00A4000C020101", "00B0000601"}, "6282"},
        {"read binary offset outside", {"00A4000C020100", "00A4000C020101", "00B0000701"}, "6B00"},
        {"read binary of a record file",
         {"00A4000C020100", "00A4000C020104", "00B0000001"},
         "6981"},
        {"read binary, access never", {"00A4000C020100", "00A4000C020103", "00B0000001"}, "6986"},
        {"read record", {"00A4000C020100", "00A4000C020104", "00B2020403"}, "0304059000"},
        {"read record with smaller Le",
         {"00A4000C020100", "00A4000C020104", "00B2020402"},
         "03049000"},
        {"read record with larger Le",
         {"00A4000C020100", "00A4000C020104", "00B2010404"},
         "01026282"},
        {"read record not there", {"00A4000C020100", "00A4000C020104", "00B2030400"}, "6A83"},
        {"read record of a transparent file",
         {"00A4000C020100", "00A4000C020101", "00B2010400"},
         "6981"},
        {"update binary without code",
         {"00A4000C020100", "00A4000C020102", "00D6000001FF"},
         "6982"},
        {"update binary after code",
         {"00A4000C020100", "00A4000C020102", "00200001083132333435363738", "00D6000001FF",
          "00B0000002"},
         "FF009000"},
        {"update binary past the end",
         {"00A4000C020100", "00A4000C020101", "00D60005020102"},
         "6A84"},
        {"write binary sets bits only",
         {"00A4000C020100", "00A4000C020101", "00D00000020F0F", "00B0000002"},
         "0F1F9000"},
        {"verify unknown code",
         {"0020000908"
          "3132333435363738"},
         "6A88"},
        {"verify asks for tries left",
         {"0020000208"
          "0000000000000001",
          "00200002"},
         "63C1"},
        {"verify by a DF-specific reference",
         {"0020008108"
          "3132333435363738"},
         "9000"},
        {"get response without an offer", {"00C0000002"}, "6985"},
        {"get response only right after the offer",
         {"00A40000023F00", "00A4000C023F00", "00C0000009"},
         "6985"},
        {"get response with too large Le", {"00A40000023F00", "00C000000A"}, "6C09"},
        {"get response keeps the bytes after 6Cxx",
         {"00A40000023F00", "00C000000A", "00C0000009"},
         "62078201388302"
         "3F009000"},
        {"get response in parts", {"00A40000023F00", "00C0000004"}, "620782016105"},
        {"unknown instruction", {"00840000 08"}, "6D00"},
        {"proprietary class", {"80A4000C023F00"}, "6E00"},
        {"malformed APDU", {"00A4000C033F00"}, "6700"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own card, so changed file contents, used tries and selected files
        // cannot reach the next row.
        auto card = sampleCard();
        if (!row.commands.empty())
            card->powerOn();
        std::string answer;
        for (const char* command : row.commands)
            answer = send(*card, command);
        EXPECT_EQ(answer, row.lastAnswer);
    }
}

// Code 2 with its two tries is run down until it blocks; code 1 then shows that a correct value
// brings the counter back to its maximum of 3.
TEST(SimCard, CodesCountDownBlockAndSurvivePowerOn) {
    auto card = sampleCard();
    card->powerOn();
    EXPECT_EQ(send(*card, "00200002080000000000000001"), "63C1");
    // A power cycle resets what was presented, not the counters.
    card->powerOff();
    card->powerOn();
    // The last digit of 63Cx is the number of tries left. The wrong value before the power cycle
    // left 1, so this one leaves 0; a counter reset by powerOn would answer 63C1 again.
    EXPECT_EQ(send(*card, "00200002080000000000000001"), "63C0");
    // This is the right value of code 2, but a blocked code is refused all the same.
    EXPECT_EQ(send(*card, "00200002080000000000000000"), "6983");
    // VERIFY without data only asks for the state and uses up no try.
    EXPECT_EQ(send(*card, "00200002"), "6983");
    EXPECT_TRUE(card->code(2)->blocked());
    // The right code restores every try.
    EXPECT_EQ(send(*card, "0020000108" + kPin.substr(0, 14) + "00"), "63C2");
    // The attempt before differed from the PIN in its last byte only and left two tries. This one
    // succeeds and sets the counter back to three.
    EXPECT_EQ(send(*card, "0020000108" + kPin), "9000");
    EXPECT_EQ(card->code(1)->triesLeft(), 3);
    // Once the code has been presented, the query without data answers 9000 instead of a count.
    EXPECT_EQ(send(*card, "00200001"), "9000");
}

// The second powerOn comes without a powerOff in between and must still act as a full reset, while
// the file contents stay.
TEST(SimCard, PowerOnResetsSecurityStateAndCurrentFiles) {
    auto card = sampleCard();
    EXPECT_EQ(card->powerOn(), simhex::toBytes("3B021450"));
    // VERIFY comes last here, and the update that follows needs both its result and the selected
    // EF 0102.
    for (const char* c : {"00A4000C020100", "00A4000C020102",
                          "0020000108"
                          "3132333435363738"})
        send(*card, c);
    EXPECT_EQ(send(*card, "00D6000001FF"), "9000");
    card->powerOn();
    // Compares addresses: the current DF must be the card's own MF object.
    EXPECT_EQ(card->currentDf(), &card->mf());
    EXPECT_EQ(card->currentEf(), nullptr);
    EXPECT_FALSE(card->codeVerified(1));
    // The files are selected again so that the next update can fail only for the missing code.
    // Without a current EF the status would be 6986 and would prove nothing about the code.
    for (const char* c : {"00A4000C020100", "00A4000C020102"})
        send(*card, c);
    EXPECT_EQ(send(*card, "00D6000001FF"), "6982");
    EXPECT_EQ(send(*card, "00B0000001"), "FF9000") << "the data outlive the power cycle";
}

// Tests that expect random bytes can compute them in advance on a second card with the same seed,
// as the plug-in test below does.
TEST(SimCard, RandomBytesAreDeterminedBySeed) {
    auto a = SimCardBuilder().randomSeed(7).build();
    auto b = SimCardBuilder().randomSeed(7).build();
    auto c = SimCardBuilder().randomSeed(8).build();
    const std::string first = a->randomBytes(12);
    EXPECT_EQ(first.size(), 12u);
    EXPECT_EQ(first, b->randomBytes(12));
    EXPECT_NE(first, c->randomBytes(12));
    // A second draw from the same card goes on in its sequence, so cards match only while they
    // have drawn equally often.
    EXPECT_NE(first, a->randomBytes(12));
}

// A personality of a later card plugs in without touching the card: it adds an instruction,
// counts offsets in 4-byte units, and reuses the ISO commands.
class WordCardPersonality : public SimIsoPersonality {
public:
    // The base class is constructed first, so this handler is added to whatever it has set up. It
    // wants class 00 and an Le, and answers as many random bytes as Le asks for.
    WordCardPersonality() {
        setHandler(0x84, [](SimCard& card, const SimApdu& apdu) {
            if (apdu.cla != 0x00 || !apdu.hasLe)
                return SimResponse::status(simsw::wrongLength);
            return SimResponse::withData(card.randomBytes(apdu.le), simsw::ok);
        });
    }
    // Counts the calls of the powerOn hook, so the test can see that the card passes its power-on
    // to the personality.
    int resets = 0;

protected:
    // READ BINARY multiplies its offset by this unit, so P2 = 02 addresses byte 8.
    int dataUnit() const override { return 4; }
    void powerOn(SimCard&) override { ++resets; }
};

TEST(SimPersonality, ALaterCardPlugsIn) {
    auto owned = std::make_unique<WordCardPersonality>();
    // The builder takes ownership in the next statement. The raw pointer stays usable because the
    // personality lives on inside the card.
    WordCardPersonality* personality = owned.get();
    auto card = SimCardBuilder()
                    .personality(std::move(owned))
                    .randomSeed(1)
                    .transparent("3F00/0101", "00010203 04050607 08090A0B")
                    .build();
    card->powerOn();
    EXPECT_EQ(personality->resets, 1);
    send(*card, "00A4000C020101");
    // Offset 2 in units of four bytes is byte 8 of the twelve, which leaves exactly the last four.
    EXPECT_EQ(send(*card, "00B0000204"), "08090A0B9000");
    const std::string challenge = send(*card, "0084000008");
    // Eight random bytes make 16 hex digits, and the status word adds four.
    EXPECT_EQ(challenge.size(), 20u);
    EXPECT_EQ(challenge.substr(16), "9000");
    auto twin = SimCardBuilder().randomSeed(1).build();
    // The twin has drawn nothing yet, so its first eight bytes match only if the challenge was
    // also the first draw on the card under test.
    EXPECT_EQ(challenge.substr(0, 16), simhex::toHex(twin->randomBytes(8)));
}

// An exception in a handler must not leave transmit; the terminal side gets a status word instead.
TEST(SimCard, AHandlerThatThrowsAnswers6F00) {
    class Faulty : public SimPersonality {
    public:
        Faulty() {
            setHandler(0x10, [](SimCard&, const SimApdu&) -> SimResponse {
                throw std::runtime_error("bug");
            });
        }
    };
    // Built without the builder: the constructor takes the ATR as bytes and becomes the owner of
    // the personality.
    SimCard card(simhex::toBytes("3B00"), std::make_unique<Faulty>());
    card.powerOn();
    EXPECT_EQ(send(card, "00100000"), "6F00");
    // No handler is set for 11, so the answer is 6D00. It also shows that the card goes on
    // answering after the exception.
    EXPECT_EQ(send(card, "00110000"), "6D00");
}

TEST(SimCardBuilder, RefusesDescriptionsThatMakeNoCard) {
    struct Row {
        const char* name;
        // Adds the faulty description to an empty builder. The exception may come from this call
        // or from build, since both stand in the same checked block.
        std::function<void(SimCardBuilder&)> describe;
    } rows[] = {
        {"parent missing", [](SimCardBuilder& b) { b.transparent("3F00/0100/0101", "00"); }},
        {"FID taken", [](SimCardBuilder& b) { b.df("3F00/0100").transparent("3F00/0100", "00"); }},
        {"file under an EF",
         [](SimCardBuilder& b) { b.transparent("3F00/0101", "00").df("3F00/0101/0102"); }},
        {"path not from the MF", [](SimCardBuilder& b) { b.df("0100"); }},
        {"bad hex", [](SimCardBuilder& b) { b.transparent("3F00/0101", "0G"); }},
        {"odd hex", [](SimCardBuilder& b) { b.code(1, "123", 3); }},
        {"empty ATR", [](SimCardBuilder& b) { b.atr(""); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new builder for each row, so files described by one row cannot collide with those of
        // the next.
        SimCardBuilder b;
        EXPECT_THROW(
            {
                row.describe(b);
                b.build();
            },
            std::invalid_argument);
    }
}

} // namespace
