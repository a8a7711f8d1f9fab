/*
 * Runs the PC/SC device against a live pcscd with virtual readers: a simulated card sits behind a
 * VpcdBridge, which puts it into a reader and takes it out again. A test inserts the card, waits
 * until pcscd reports it, and then opens a device on that reader, since an insertion takes time to
 * show. Where the traffic itself matters, a SimTap stands between bridge and card, logging the
 * commands and replacing chosen answers. Failures are judged by the return value, the emptied
 * outputs and the device's last error entry.
 */
#include "pcsctestsupport.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "tpcscdevice.h"
#include "vpcdbridge.h"

#include "pxtoolbox.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Compared verbatim with the location in the device's error entries, so backslashes and signature
// text have to stay in step with what the device records.
const std::string transmitLocation =
    ".\\src\\tpcscdevice.cpp:transmit(string &answer, string command)";

// A manager and one device on a reader, closed in the right order.
class Opened {
public:
    // EXPECT, because ASSERT cannot return from a constructor. A failed open is recorded here and
    // then stops the test at its first call of device().
    explicit Opened(const std::string& reader) { EXPECT_EQ(manager.openDevice(&dev, reader), 1); }
    // A destructor's body runs before the members are destroyed, so the device is closed while the
    // manager still exists.
    ~Opened() { TDeviceManager::closeDevice(&dev); }
    ADevice& device() {
        // Thrown, not dereferenced: the test fails, the program goes on with the next one.
        if (dev == nullptr)
            throw std::runtime_error("no device opened");
        return *dev;
    }
    // Finds the error part of the same object at run time. It needs a non-null dev, so the tests
    // go through device() first.
    TPXError& errors() { return *dynamic_cast<TPXError*>(dev); }

private:
    TDeviceManager manager;
    ADevice* dev = nullptr;
};

using TPCSCDeviceTest = PcscTest;

TEST_F(TPCSCDeviceTest, UpdateStatusOfAnEmptyReader) {
    // Put a card in and out first, so that pcscd's event counter is not zero.
    {
        auto card = testCard();
        VpcdBridge bridge(*card, vpcdPort(0));
        ASSERT_TRUE(bridge.insert());
        ASSERT_TRUE(waitForCard(reader0, true));
    }
    // The bridge has just left its scope. Opening before pcscd sees the reader empty could let
    // updateStatus still find the card.
    ASSERT_TRUE(waitForCard(reader0, false));

    Opened opened(reader0);
    // 0xDEAD has the PRESENT bit (0x20) set and the EMPTY bit (0x10) clear, so a status that is
    // never written fails both bit checks below.
    unsigned long status = 0xDEAD;
    std::string atr = "stale";
    ASSERT_EQ(opened.device().updateStatus(status, atr), 1);
    EXPECT_NE(status & SCARD_STATE_EMPTY, 0u);
    EXPECT_EQ(status & SCARD_STATE_PRESENT, 0u);
    // PC/SC keeps the event counter in the upper 16 bits of the state: 0x00020012, say, would give
    // 2 here instead of 0.
    EXPECT_EQ(status >> 16, 0u) << "event counter left in the state: " << std::hex << status;
    EXPECT_EQ(atr, "");
    EXPECT_EQ(opened.device().getATR(), "");
    EXPECT_EQ(opened.device().getStatus(), status);
}

TEST_F(TPCSCDeviceTest, UpdateStatusWithACardNeedsNoConnect) {
    auto card = testCard();
    VpcdBridge bridge(*card, vpcdPort(1));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader1, true));

    Opened opened(reader1);
    unsigned long status = 0;
    std::string atr;
    ASSERT_EQ(opened.device().updateStatus(status, atr), 1);
    EXPECT_NE(status & SCARD_STATE_PRESENT, 0u);
    EXPECT_EQ(status & SCARD_STATE_EMPTY, 0u);
    EXPECT_EQ(atr, testAtr);
    EXPECT_EQ(opened.device().getATR(), atr);
    // The overload without arguments refreshes the stored status. The card has not moved, so the
    // result has to equal the one read before.
    EXPECT_EQ(opened.device().updateStatus(), 1);
    EXPECT_EQ(opened.device().getStatus(), status);
}

TEST_F(TPCSCDeviceTest, TransmitSendsTheBytesAndAnswersUpperCaseHex) {
    auto card = testCard();
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    Opened opened(reader0);
    ADevice& dev = opened.device();
    ASSERT_EQ(dev.connect(), 1);
    EXPECT_EQ(dev.connect(), 1) << "a second connect keeps the connection";

    struct Row {
        const char* name;
        std::string command;
        std::string answer;
        // What the card must have received, in the form the tap logs it: upper case and without
        // blanks.
        std::string sentBytes;
    };
    // The device passes the card's answers on as they come: a 61xx stays 61xx.
    const Row rows[] = {
        {"blanks removed, FCI waiting", "00 A4 00 00 02 3F 00", "6109", "00A40000023F00"},
        {"select without FCI", "00A4010C020100", "9000", "00A4010C020100"},
        {"select EF", "00A4020C020101", "9000", "00A4020C020101"},
        {"answer with data", "00B0000008", testFileHex(0, 8) + "9000", "00B0000008"},
        {"lower-case digits", "00b000fc04", testFileHex(252, 4) + "9000", "00B000FC04"},
        {"status word only", "00C0000000", "6985", "00C0000000"},
    };
    std::vector<std::string> sent;
    // The rows share one connection and their order counts: the READ BINARY rows read the EF
    // selected ahead of them. 00b000fc04 starts at offset 00FC, which is 252, and asks for 4
    // bytes, hence testFileHex(252, 4).
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string answer = "stale";
        ASSERT_EQ(dev.transmit(answer, row.command), 1) << lastError(opened.errors());
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(dev.getControlAnswer(), row.answer);
        sent.push_back(row.sentBytes);
    }
    // This overload hands out no answer, but its command reaches the card and the log like the
    // others.
    EXPECT_EQ(dev.transmit("00A4000C023F00"), 1);
    sent.push_back("00A4000C023F00");

    EXPECT_EQ(dev.disconnect(), 1);
    EXPECT_EQ(dev.disconnect(), 1) << "disconnect without a connection";
    // No call has failed so far, so -1 is expected, not the 0 or 10 that the failing calls in the
    // other tests record.
    EXPECT_EQ(lastError(opened.errors()).errorNo, -1);
    bridge.remove();
    EXPECT_EQ(tap.log().commands(), sent);
}

TEST_F(TPCSCDeviceTest, TransmitAfterTheCardWasRemovedFails) {
    auto card = testCard();
    VpcdBridge bridge(*card, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    Opened opened(reader0);
    ADevice& dev = opened.device();
    ASSERT_EQ(dev.connect(), 1);
    std::string answer;
    ASSERT_EQ(dev.transmit(answer, "00A4000C023F00"), 1);

    bridge.remove();
    ASSERT_TRUE(waitForCard(reader0, false));
    // The stale text shows that a failed transmit empties the caller's string; the control answer
    // must likewise lose the 9000 of the command before.
    answer = "stale";
    EXPECT_EQ(dev.transmit(answer, "00A4000C023F00"), 0);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(dev.getControlAnswer(), "");
    EXPECT_EQ(lastError(opened.errors()),
              (ErrorEntry{transmitLocation, 0, "PCSCError", pcscCodeText(SCARD_W_REMOVED_CARD)}));

    // Back in the reader, the card serves a new connection.
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    // connect() keeps a connection it already has, so the dead one is dropped first. Otherwise
    // connect() could report success without reaching the reinserted card.
    dev.disconnect();
    ASSERT_EQ(dev.connect(), 1) << lastError(opened.errors());
    EXPECT_EQ(dev.transmit(answer, "00A4000C023F00"), 1) << lastError(opened.errors());
    EXPECT_EQ(answer, "9000");
    dev.disconnect();
}

TEST_F(TPCSCDeviceTest, CommandsAndAnswersBeyondTheBuffers) {
    // An UPDATE BINARY with as much data as makes the whole command n bytes long.
    auto commandOfLength = [](std::size_t n) {
        // Five header bytes leave n - 5 for the data: 255 gives 250, so Lc is FA. The mask keeps
        // Lc to one byte for lengths that do not fit: 300 gives 295, cut to 39 (27 in hex).
        return "00D60000" + intToHexPadded(static_cast<int>(n - 5) & 0xFF, 1) +
               std::string(2 * (n - 5), 'A');
    };
    // An answer of n bytes in all: data, then 9000.
    auto answerOfLength = [](std::size_t n) { return std::string(2 * (n - 2), 'A') + "9000"; };
    const std::string getData = "00CA000000";
    struct Row {
        const char* name;
        std::string command;
        std::string failure; // the error's description; empty when the transmit succeeds
        // In bytes, status word included; compared for successful rows, while failing rows must
        // give an empty answer.
        std::size_t answerLength;
        // Not the same as success: the 1025-byte answer makes the transmit fail after the card has
        // already seen the command.
        bool reachesCard;
        std::string planned; // what the card answers instead of its own answer, if not empty
    };
    const std::string refused = pcscCodeText(SCARD_E_INVALID_PARAMETER);
    const Row rows[] = {
        {"255-byte command", commandOfLength(255), "", 2, true, ""},
        // Ahead of the 256 row: were the length wrapped, its command would reach pcscd empty,
        // and pcscd never answers that.
        {"300-byte command is refused unsent", commandOfLength(300), refused, 0, false, ""},
        {"256-byte command is refused unsent", commandOfLength(256), refused, 0, false, ""},
        {"empty command is refused unsent", " ", refused, 0, false, ""},
        {"answer that fills the receive buffer", getData, "", 1024, true, answerOfLength(1024)},
        {"answer one byte beyond the receive buffer", getData,
         pcscCodeText(SCARD_E_INSUFFICIENT_BUFFER), 0, true, answerOfLength(1025)},
    };
    // Planned before the card goes in, so that the bridge's thread only ever reads the plan.
    auto card = testCard();
    SimTap tap(card.get());
    std::vector<std::string> reaching;
    // The tap counts the commands that reach the card, starting at 1, so refused rows must not
    // take a number. The 255-byte command is 1, the 1024-byte answer belongs to 2 and the
    // 1025-byte answer to 3.
    for (const Row& row : rows) {
        if (!row.reachesCard)
            continue;
        reaching.push_back(row.command);
        if (!row.planned.empty())
            tap.faults().answerBytes(static_cast<int>(reaching.size()), row.planned);
    }
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    Opened opened(reader0);
    ADevice& dev = opened.device();
    ASSERT_EQ(dev.connect(), 1);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string answer = "stale";
        const int result = dev.transmit(answer, row.command);
        if (row.failure.empty()) {
            ASSERT_EQ(result, 1) << lastError(opened.errors());
            // Two hex digits a byte: the full receive buffer of 1024 bytes comes back as 2048
            // characters.
            EXPECT_EQ(answer.size(), 2 * row.answerLength);
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(answer, "");
            EXPECT_EQ(lastError(opened.errors()),
                      (ErrorEntry{transmitLocation, 0, "PCSCError", row.failure}));
        }
    }
    dev.disconnect();
    bridge.remove();
    EXPECT_EQ(tap.log().commands(), reaching) << "refused commands must not reach the card";
}

TEST_F(TPCSCDeviceTest, ProtocolIsKeptPerConnection) {
    // T=0 in one reader, T=1 (3B 80 01 and its check byte) in the other: each transmit must
    // name the protocol of its own connection, not that of the latest connect.
    auto t0Card = testCard(), t1Card = testCard("3B800181");
    VpcdBridge bridge0(*t0Card, vpcdPort(0)), bridge1(*t1Card, vpcdPort(1));
    ASSERT_TRUE(bridge0.insert());
    ASSERT_TRUE(bridge1.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    ASSERT_TRUE(waitForCard(reader1, true));

    TDeviceManager manager;
    ADevice *dev0 = nullptr, *dev1 = nullptr;
    ASSERT_EQ(manager.openDevice(&dev0, 0), 1);
    ASSERT_EQ(manager.openDevice(&dev1, 1), 1);
    ASSERT_EQ(dev0->connect(), 1);
    ASSERT_EQ(dev1->connect(), 1);
    // dev1 connected last, so the first round already uses the older connection; the third returns
    // to it after a transmit on the other one.
    for (ADevice* dev : {dev0, dev1, dev0}) {
        SCOPED_TRACE(dev->getReaderName());
        std::string answer;
        EXPECT_EQ(dev->transmit(answer, "00A4000C023F00"), 1)
            << lastError(*dynamic_cast<TPXError*>(dev));
        EXPECT_EQ(answer, "9000");
    }
    dev0->disconnect();
    dev1->disconnect();
    // Both devices are closed by hand before the manager leaves its scope, the order that Opened
    // keeps for a single device.
    TDeviceManager::closeDevice(&dev0);
    TDeviceManager::closeDevice(&dev1);
}

TEST_F(TPCSCDeviceTest, ControlFailsCleanlyOnAReaderWithoutPinPad) {
    auto card = testCard();
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    Opened opened(reader0);
    ADevice& dev = opened.device();
    ASSERT_EQ(dev.connect(), 1);
    // Leaves 9000 as the control answer, so that the empty string expected after control() shows
    // it was cleared.
    ASSERT_EQ(dev.transmit("00A4000C023F00"), 1);

    EXPECT_EQ(dev.control(), 0);
    EXPECT_EQ(dev.getControlAnswer(), "");
    const ErrorEntry e = lastError(opened.errors());
    EXPECT_EQ(e.location, ".\\src\\tpcscdevice.cpp:control(string &answer, unsigned long "
                          "controlCode, string command)");
    EXPECT_EQ(e.errorNo, 10);
    EXPECT_EQ(e.message, "PCSCError");
    // The prefix is 13 characters long, blank included. The code behind it is checked for its
    // eight digits and not for its value.
    EXPECT_EQ(e.desc.substr(0, 13), "PCSCError-Nr ");
    EXPECT_EQ(e.desc.size(), 13u + 8u) << "a 32-bit code in hex: " << e.desc;
    dev.disconnect();
    bridge.remove();
    EXPECT_EQ(tap.log().size(), 1u) << "the template is not an APDU to the card";
}

} // namespace
