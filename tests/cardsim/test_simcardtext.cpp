/*
 * Checks that a card described as text becomes a working SimCard and that mistakes in the text are
 * reported with their line. One test loads a fixture, inspects its files, rules, keys and codes
 * through the card object, and then sends commands to see a rule applied. The other passes short
 * faulty texts to the parser and compares how the exception messages begin.
 */
#include "simcardtext.h"
#include "simhex.h"

#include <gtest/gtest.h>

namespace {

std::string send(SimCard& card, const std::string& command) {
    return simhex::toHex(card.transmit(simhex::toBytes(command)));
}

TEST(SimCardText, FixtureDescribesTheWholeCard) {
    // CARD_FIXTURES must be a string literal, since it is joined to the file name at compile time.
    auto card = SimCardText::buildFromFile(CARD_FIXTURES "/iso-sample.card");
    EXPECT_EQ(simhex::toHex(card->powerOn()), "3B021450");
    EXPECT_EQ(simhex::toHex(card->file("3F00/0100/0101")->body()), "486F6C646572");
    SimFile* ticket = card->file("3F00/0100/0102");
    ASSERT_NE(ticket, nullptr);
    EXPECT_EQ(simhex::toHex(ticket->body()), "0102000000000000");
    EXPECT_EQ(ticket->access().get(SimOperation::Read), SimAccess::free());
    EXPECT_EQ(ticket->access().get(SimOperation::Update), SimAccess::afterCode(1));
    EXPECT_EQ(ticket->access().get(SimOperation::Write), SimAccess::never());
    EXPECT_EQ(card->file("3F00/0100/0103")->records(),
              (std::vector<std::string>{simhex::toBytes("0102"), simhex::toBytes("030405")}));
    SimFile* keys = card->file("3F00/3F11");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->type(), SimFile::Type::Key);
    EXPECT_EQ(simhex::toHex(keys->keys().at(1)), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(keys->access().get(SimOperation::Use), SimAccess::afterCode(1));
    ASSERT_NE(card->code(1), nullptr);
    EXPECT_EQ(card->code(1)->maxTries(), 3);

    for (const char* c : {"00A4000C020100", "00A4000C020103"})
        send(*card, c);
    // Record 2 is refused until code 1 has been verified, so the same read is sent before and
    // after VERIFY.
    EXPECT_EQ(send(*card, "00B2020400"), "6982");
    send(*card, "00200001083132333435363738");
    EXPECT_EQ(send(*card, "00B2020400"), "0304059000");
}

TEST(SimCardText, MistakesNameTheirLine) {
    struct Row {
        const char* text;
        const char* starts;
    } rows[] = {
        {"atr 3B\nef 3F00/0100/0101 : 00\n", "line 2"},
        {"atr 3B\n\nef 3F00/0101 read=sometimes : 00", "line 3: unknown access sometimes"},
        {"personality gpk9\n", "line 1: unknown personality gpk9"},
        {"ef 3F00/0101 size=1 : 0102\n", "line 1: data longer than size"},
        {"code 1 : 12 3\n", "line 1"},
        {"drive 3F00\n", "line 1: unknown statement drive"},
        {"keys 3F00/3F11 : 1 2 = 00\n", "line 1: expected one key number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            SimCardText::build(row.text);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& e) {
            // rfind with position 0 can match only at the very start, so the message may continue
            // after the prefix.
            EXPECT_EQ(std::string(e.what()).rfind(row.starts, 0), 0u) << e.what();
        }
    }
}

} // namespace
