// The in-process reader, the tap between front and card, and the fault plan.
#include "pxtoolbox.h"
#include "simcardbuilder.h"
#include "simdevice.h"
#include "simhex.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The caller keeps ownership, while devices and taps get only a reference or pointer. The tests
// declare the card before the device so that it is destroyed after it.
std::unique_ptr<SimCard> card() {
    return SimCardBuilder().atr("3B 02 14 50").transparent("3F00/0101", "0102030405").build();
}

// getLastError fills four outputs; the tests need only the description, which carries the PC/SC
// error number.
std::string lastDescription(TPXError& list) {
    std::string location, message, desc;
    int no = 0;
    list.getLastError(location, no, message, desc);
    return desc;
}

// The steps share one device, and each starts from the state the previous one left, so their order
// matters.
TEST(SimDevice, StatusShowsInsertionAndRemoval) {
    auto c = card();
    SimDevice device;
    struct Step {
        const char* name;
        std::function<void()> act;
        unsigned long status;
        const char* atr;
    } steps[] = {
        {"empty reader", [] {}, SimDevice::stateEmpty, ""},
        {"inserted", [&] { device.insertCard(*c); }, SimDevice::statePresent, "3B021450"},
        {"removed", [&] { device.removeCard(); }, SimDevice::stateEmpty, ""},
        {"inserted again", [&] { device.insertCard(*c); }, SimDevice::statePresent, "3B021450"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        unsigned long status = 0;
        // A value no step expects, which shows that updateStatus overwrites the string, with an
        // empty one when the reader is empty.
        std::string atr = "stale";
        EXPECT_EQ(device.updateStatus(status, atr), 1);
        EXPECT_EQ(status, s.status);
        EXPECT_EQ(atr, s.atr);
        EXPECT_EQ(device.getStatus(), s.status);
        EXPECT_EQ(device.getATR(), s.atr);
    }
}

TEST(SimDevice, TransmitFailsAsAPcscReaderDoes) {
    struct Row {
        const char* name;
        std::function<void(SimDevice&, SimCard&)> arrange;
        // A std::string because one row computes it: five bytes up to Lc and 251 data bytes make
        // 256, one more than the 255 allowed.
        std::string command;
        const char* code;
    } rows[] = {
        {"not connected", [](SimDevice& d, SimCard& c) { d.insertCard(c); }, "00A4000C023F00",
         "80100003"},
        {"card removed while connected",
         [](SimDevice& d, SimCard& c) {
             d.insertCard(c);
             d.connect();
             d.removeCard();
             // Putting the same card back does not revive the old connection; transmit still fails
             // with 80100069.
             d.insertCard(c);
         },
         "00A4000C023F00", "80100069"},
        {"command longer than 255 bytes",
         [](SimDevice& d, SimCard& c) {
             d.insertCard(c);
             d.connect();
         },
         "00D60000FF" + std::string(2 * 251, '0'), "80100004"},
        {"answer longer than the receive buffer",
         [](SimDevice& d, SimCard& c) {
             d.insertCard(c);
             d.connect();
             // 1025 bytes are one more than the receive buffer takes. The fault is set for the
             // first command from now on, which is the transmit in the loop below.
             d.faults().answerBytes(1, std::string(2 * 1025, 'A'));
         },
         "00B0000000", "80100008"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto c = card();
        SimDevice device;
        row.arrange(device, *c);
        // A failed transmit must empty the answer and not leave the old text for the caller to
        // read.
        std::string answer = "stale";
        EXPECT_EQ(device.transmit(answer, row.command), 0);
        EXPECT_EQ(answer, "");
        EXPECT_EQ(device.getControlAnswer(), "");
        EXPECT_EQ(lastDescription(device), std::string("PCSCError-Nr ") + row.code);
    }
}

TEST(SimDevice, AnswerOfExactly1024BytesPasses) {
    auto c = card();
    SimDevice device;
    device.insertCard(*c);
    ASSERT_EQ(device.connect(), 1);
    // 1022 bytes and the two status bytes make exactly 1024, the largest answer that passes, or
    // 2048 hex digits.
    device.faults().answerBytes(1, std::string(2 * 1022, 'A') + "9000");
    std::string answer;
    EXPECT_EQ(device.transmit(answer, "00 B0 00 00 00"), 1);
    EXPECT_EQ(answer.size(), 2048u);
    EXPECT_EQ(device.getControlAnswer(), answer);
}

TEST(SimDevice, ConnectNeedsACardAndDisconnectLeavesItPowered) {
    auto c = card();
    SimDevice device;
    EXPECT_EQ(device.connect(), 0);
    EXPECT_EQ(lastDescription(device), "PCSCError-Nr 8010000C");
    // Disconnecting without a connection counts as success.
    EXPECT_EQ(device.disconnect(), 1);
    device.insertCard(*c);
    EXPECT_EQ(device.connect(), 1);
    // A second connect on an open connection succeeds as well.
    EXPECT_EQ(device.connect(), 1);
    // Selects the EF before the reconnect. The read afterwards works only if disconnect and
    // connect did not reset the card.
    EXPECT_EQ(device.transmit("00A4000C020101"), 1);
    EXPECT_EQ(device.disconnect(), 1);
    EXPECT_EQ(device.connect(), 1);
    std::string answer;
    EXPECT_EQ(device.transmit(answer, "00B0000001"), 1);
    EXPECT_EQ(answer, "019000") << "the selected file survived the reconnect";
}

TEST(SimDevice, HasNoPinPad) {
    auto c = card();
    SimDevice device;
    device.insertCard(*c);
    device.connect();
    EXPECT_EQ(device.control(), 0);
    EXPECT_EQ(device.getControlAnswer(), "");
    EXPECT_EQ(lastDescription(device), "PCSCError-Nr 8010001F");
    // The empty log shows that control was refused without a command going to the card.
    EXPECT_EQ(device.log().size(), 0u);
}

// Faults count from the moment they are planned and play once each.
TEST(SimTap, PlaysFaultsAndLogsWhatTheFrontSaw) {
    auto c = card();
    SimTap tap(c.get());
    tap.powerOn();
    // Sent before the faults are planned, so it does not count: the next command is number 1.
    tap.transmit(simhex::toBytes("00A4000C020101"));
    tap.faults().answerStatusWord(1, 0x6A82);
    // Cuts the second answer to one byte. The card's full answer would be 01 02 90 00, and the
    // front sees only 01.
    tap.faults().answerShort(2, 1);
    tap.faults().answerBytes(3, "FF");
    // The fourth command has no fault and gets the real answer. The fifth finds the card gone, and
    // the sixth too, since the card stays away until powerOn.
    tap.faults().removeCardBefore(5);
    for (const char* command :
         {"00A4000C023F00", "00B0000002", "00B0000002", "00B0000002", "00B0000002", "00B0000002"})
        tap.transmit(simhex::toBytes(command));
    EXPECT_EQ(tap.log().entries(),
              (std::vector<SimApduLog::Entry>{
                  {"00A4000C020101", "9000"},
                  {"00A4000C023F00", "6A82"}, // never reached the card: 0101 stays selected
                  {"00B0000002", "01"},
                  {"00B0000002", "FF"},
                  {"00B0000002", "01029000"},
                  {"00B0000002", ""},
                  {"00B0000002", ""},
              }));
    EXPECT_TRUE(tap.removed());
    EXPECT_FALSE(c->powered());
    // Faults that have been played are taken out of the plan.
    EXPECT_TRUE(tap.faults().empty());
    tap.powerOn();
    EXPECT_FALSE(tap.removed());
    // Without the reset 0101 would still be selected and the answer would be 019000.
    EXPECT_EQ(simhex::toHex(tap.transmit(simhex::toBytes("00B0000001"))), "6986")
        << "the power cycle forgot the current EF";
}

TEST(SimFaultPlan, RefusesFaultsThatCannotHappen) {
    SimFaultPlan plan;
    // Commands are counted from 1, so there is no command 0.
    EXPECT_THROW(plan.removeCardBefore(0), std::invalid_argument);
    EXPECT_THROW(plan.answerShort(1, 0), std::invalid_argument);
    EXPECT_THROW(plan.answerBytes(1, ""), std::invalid_argument);
    // A single hex digit is half a byte.
    EXPECT_THROW(plan.answerBytes(1, "0"), std::invalid_argument);
    // A refused fault must leave no entry behind in the plan.
    EXPECT_TRUE(plan.empty());
}

} // namespace
