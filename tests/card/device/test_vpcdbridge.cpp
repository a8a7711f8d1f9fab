#include "pcsctestsupport.h"
#include "standincard.h"
#include "vpcdbridge.h"

#include "pxtoolbox.h"

#include <gtest/gtest.h>
#include <winscard.h>

namespace {

using VpcdBridgeTest = PcscTest;

// Bare pcsc-lite calls, so that these tests rest on nothing but the bridge.
class BareConnection {
public:
    explicit BareConnection(const std::string& reader) {
        EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context),
                  SCARD_S_SUCCESS);
        EXPECT_EQ(SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
                  SCARD_S_SUCCESS);
    }
    ~BareConnection() {
        if (card)
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    }
    std::string transmit(const std::string& hex) {
        const std::string command = hexToBin(hex);
        const SCARD_IO_REQUEST pci{protocol, sizeof(SCARD_IO_REQUEST)};
        unsigned char answer[258];
        DWORD length = sizeof answer;
        const LONG code =
            SCardTransmit(card, &pci, reinterpret_cast<const unsigned char*>(command.data()),
                          static_cast<DWORD>(command.size()), nullptr, answer, &length);
        return code == SCARD_S_SUCCESS
                   ? binToHex(std::string(reinterpret_cast<char*>(answer), length))
                   : "error " + pcscCodeText(code);
    }
    LONG disconnect(DWORD disposition) {
        const LONG code = SCardDisconnect(card, disposition);
        card = 0;
        return code;
    }

private:
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
};

std::string readerAtr(const std::string& reader) {
    SCARDCONTEXT context = 0;
    SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    std::string atr = "error";
    if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS)
        atr = binToHex(std::string(reinterpret_cast<char*>(state.rgbAtr), state.cbAtr));
    SCardReleaseContext(context);
    return atr;
}

TEST_F(VpcdBridgeTest, InsertRemoveAndInsertAgain) {
    StandInCard card;
    VpcdBridge bridge(card, vpcdPort(1));
    EXPECT_FALSE(bridge.isInserted());
    int powerOns = 0;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(bridge.insert());
        EXPECT_TRUE(bridge.isInserted());
        ASSERT_TRUE(waitForCard(reader1, true));
        EXPECT_EQ(readerAtr(reader1), binToHex(StandInCard::defaultAtr()));
        EXPECT_GT(card.powerOnCount(), powerOns) << "each insertion powers the card afresh";
        powerOns = card.powerOnCount();
        {
            BareConnection connection(reader1);
            EXPECT_EQ(connection.transmit("00A40000023F00"), "9000");
        }
        bridge.remove();
        EXPECT_FALSE(bridge.isInserted());
        ASSERT_TRUE(waitForCard(reader1, false));
    }
    EXPECT_TRUE(waitForCard(reader0, false)) << "the other reader stays empty";
}

TEST_F(VpcdBridgeTest, EveryCommandGetsTheCardsAnswer) {
    StandInCard card;
    VpcdBridge bridge(card, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    BareConnection connection(reader0);
    // Commands too short for an APDU reach the card as well, a one-byte frame that is no
    // control byte included: left unanswered, it would hang the reader.
    for (const std::string command : {"03", "00A4", "00A40000023F00"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(connection.transmit(command), command.size() < 8 ? "6700" : "9000");
        EXPECT_EQ(binToHex(card.receivedCommands().back()), command);
    }
}

TEST_F(VpcdBridgeTest, InsertFailsWithinItsTimeOutWhenNoReaderListens) {
    StandInCard card;
    VpcdBridge bridge(card, 1); // nothing listens on port 1 in the private network
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bridge.insert(std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(bridge.isInserted());
    EXPECT_EQ(card.powerOnCount(), 0);
}

TEST_F(VpcdBridgeTest, ResetAndPowerOffEndTheCardsSecurityState) {
    struct Row {
        const char* name;
        DWORD disposition;
        std::string afterReconnect;
    };
    const Row rows[] = {
        {"leave the card", SCARD_LEAVE_CARD, "01029000"},
        {"reset", SCARD_RESET_CARD, "6982"},
        {"power off", SCARD_UNPOWER_CARD, "6982"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StandInCard card;
        VpcdBridge bridge(card, vpcdPort(0));
        ASSERT_TRUE(bridge.insert());
        ASSERT_TRUE(waitForCard(reader0, true));
        {
            BareConnection connection(reader0);
            EXPECT_EQ(connection.transmit("00B2010400"), "6982");
            EXPECT_EQ(connection.transmit("0020000108313233340000000000"), "9000");
            EXPECT_EQ(connection.transmit("00B2010400"), "01029000");
            EXPECT_EQ(connection.disconnect(row.disposition), SCARD_S_SUCCESS);
        }
        BareConnection again(reader0);
        EXPECT_EQ(again.transmit("00B2010400"), row.afterReconnect);
        again.disconnect(SCARD_LEAVE_CARD);
        bridge.remove();
        ASSERT_TRUE(waitForCard(reader0, false));
    }
}

TEST_F(VpcdBridgeTest, ProgramInsertsItsCardUntilTerminated) {
    ChildProcess program;
    ASSERT_TRUE(program.start({VPCD_BRIDGE_PROGRAM, "--reader", "1"}, {}, ""));
    ASSERT_TRUE(waitForCard(reader1, true));
    EXPECT_EQ(readerAtr(reader1), binToHex(StandInCard::defaultAtr()));
    {
        BareConnection connection(reader1);
        EXPECT_EQ(connection.transmit("00B0000004"), "010203049000");
    }
    EXPECT_EQ(program.stop(), 0);
    EXPECT_TRUE(waitForCard(reader1, false));
}

} // namespace
