/*
 * Tests the bridge that carries a simulated card into a virtual reader, seen from the other side
 * through plain PC/SC calls to pcscd. A test inserts a card, waits for pcscd to report it, talks
 * to it over a BareConnection and takes it out again, waiting once more where the reader is used
 * further. The last tests do the same with the stand-alone bridge program, run as a child process
 * with its card taken from a file or built in.
 */
#include "pcsctestsupport.h"
#include "simtap.h"
#include "vpcdbridge.h"

#include "pxtoolbox.h"

#include <gtest/gtest.h>
#include <winscard.h>

#include <cstdlib>
#include <fstream>

namespace {

using VpcdBridgeTest = PcscTest;

// Bare pcsc-lite calls, so that these tests rest on nothing but the bridge.
class BareConnection {
public:
    // The context has to exist before the connect. Both protocols are offered, and the one chosen
    // is kept in protocol, since SCardTransmit must name it.
    explicit BareConnection(const std::string& reader) {
        EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context),
                  SCARD_S_SUCCESS);
        EXPECT_EQ(SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
                  SCARD_S_SUCCESS);
    }
    ~BareConnection() {
        // The handle is zero after a failed connect or an explicit disconnect, so a connection is
        // not ended twice. Leaving the card untouched here keeps the destructor from resetting it;
        // the context goes last.
        if (card)
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    }
    std::string transmit(const std::string& hex) {
        const std::string command = hexToBin(hex);
        const SCARD_IO_REQUEST pci{protocol, sizeof(SCARD_IO_REQUEST)};
        // Room for 256 data bytes and the two of the status word. length goes in as this capacity
        // and comes back as the number of bytes received.
        unsigned char answer[258];
        DWORD length = sizeof answer;
        const LONG code =
            SCardTransmit(card, &pci, reinterpret_cast<const unsigned char*>(command.data()),
                          static_cast<DWORD>(command.size()), nullptr, answer, &length);
        // A failed call gives a text starting with "error", which no hex answer can equal; an
        // empty string therefore means success without an answer.
        return code == SCARD_S_SUCCESS
                   ? binToHex(std::string(reinterpret_cast<char*>(answer), length))
                   : "error " + pcscCodeText(code);
    }
    LONG disconnect(DWORD disposition) {
        const LONG code = SCardDisconnect(card, disposition);
        // Marks the connection as ended, so the destructor does not disconnect again with a
        // disposition of its own.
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
    // Zeroed, the current state is SCARD_STATE_UNAWARE: together with the time-out of 0, the call
    // returns the reader's present state at once instead of waiting for a change.
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    std::string atr = "error";
    if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS)
        atr = binToHex(std::string(reinterpret_cast<char*>(state.rgbAtr), state.cbAtr));
    SCardReleaseContext(context);
    return atr;
}

TEST_F(VpcdBridgeTest, InsertRemoveAndInsertAgain) {
    auto card = testCard();
    VpcdBridge bridge(*card, vpcdPort(1));
    EXPECT_FALSE(bridge.isInserted());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(bridge.insert());
        EXPECT_TRUE(bridge.isInserted());
        ASSERT_TRUE(waitForCard(reader1, true));
        EXPECT_EQ(readerAtr(reader1), testAtr);
        {
            // The block ends the connection before the card is taken out.
            BareConnection connection(reader1);
            // Each insertion powers the card afresh: the code presented in the round before
            // counts no longer (VERIFY without data asks for the code's state).
            EXPECT_EQ(connection.transmit("00200001"), "63C3");
            EXPECT_EQ(connection.transmit("0020000108" + testCode), "9000");
            EXPECT_EQ(connection.transmit("00200001"), "9000");
        }
        bridge.remove();
        EXPECT_FALSE(bridge.isInserted());
        EXPECT_FALSE(card->powered());
        // Without this wait, the next round could take the old card, not yet reported as gone, for
        // the new one.
        ASSERT_TRUE(waitForCard(reader1, false));
    }
    EXPECT_TRUE(waitForCard(reader0, false)) << "the other reader stays empty";
}

TEST_F(VpcdBridgeTest, EveryCommandGetsTheCardsAnswer) {
    auto card = testCard();
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    // Commands too short for an APDU reach the card as well, a one-byte frame that is no
    // control byte included: left unanswered, it would hang the reader.
    const std::vector<std::string> commands = {"03", "00A4", "00A4000C023F00"};
    {
        BareConnection connection(reader0);
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            // Eight hex digits are the four bytes of an APDU header. 03 and 00A4 fall short and
            // get 6700, wrong length; the SELECT with its 14 digits gets 9000.
            EXPECT_EQ(connection.transmit(command), command.size() < 8 ? "6700" : "9000");
        }
    }
    bridge.remove();
    EXPECT_EQ(tap.log().commands(), commands);
}

TEST_F(VpcdBridgeTest, CardThatAnswersNothingLeavesTheReader) {
    auto card = testCard();
    SimTap tap(card.get());
    // The first command is still answered; the card leaves as the second arrives.
    tap.faults().removeCardBefore(2);
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));
    BareConnection connection(reader0);
    EXPECT_EQ(connection.transmit("00A4000C023F00"), "9000");
    // vpcd reports the command during which the card left as done, with no answer at all.
    EXPECT_EQ(connection.transmit("00A4000C023F00"), "");
    // Once pcscd has noticed the loss, the same command turns from an empty success into an error.
    // It never reaches the card, so the log ends with two answers.
    ASSERT_TRUE(waitForCard(reader0, false));
    EXPECT_FALSE(bridge.isInserted());
    EXPECT_EQ(connection.transmit("00A4000C023F00"), "error " + pcscCodeText(SCARD_W_REMOVED_CARD));
    bridge.remove();
    EXPECT_EQ(tap.log().answers(), (std::vector<std::string>{"9000", ""}));
}

TEST_F(VpcdBridgeTest, InsertFailsWithinItsTimeOutWhenNoReaderListens) {
    auto card = testCard();
    VpcdBridge bridge(*card, 1); // nothing listens on port 1 in the private network
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bridge.insert(std::chrono::milliseconds(200)));
    // Ten times the time-out leaves room for a slow machine, yet still catches an insert that
    // hangs. The steady clock is not moved by changes of the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(bridge.isInserted());
    EXPECT_FALSE(card->powered());
}

TEST_F(VpcdBridgeTest, ResetAndPowerOffEndTheCardsSecurityState) {
    struct Row {
        const char* name;
        DWORD disposition;
        // The answer to READ RECORD on a second connection: 0102 and 9000 if the code still
        // counts, 6982 if it has to be presented again.
        std::string afterReconnect;
    };
    const Row rows[] = {
        {"leave the card", SCARD_LEAVE_CARD, "01029000"},
        {"reset", SCARD_RESET_CARD, "6982"},
        {"power off", SCARD_UNPOWER_CARD, "6982"},
    };
    // The record file, which code 1 guards, from wherever the card stands.
    const std::vector<std::string> selectRecordFile = {"00A4000C020100", "00A4020C020103"};
    // A new card and bridge for each row, so that a code presented in one cannot open the file in
    // the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto card = testCard();
        VpcdBridge bridge(*card, vpcdPort(0));
        ASSERT_TRUE(bridge.insert());
        ASSERT_TRUE(waitForCard(reader0, true));
        {
            BareConnection connection(reader0);
            for (const auto& select : selectRecordFile)
                EXPECT_EQ(connection.transmit(select), "9000");
            // Refused before the code and answered after it: this shows that the access rule
            // works, without which the last check would prove nothing.
            EXPECT_EQ(connection.transmit("00B2010400"), "6982");
            EXPECT_EQ(connection.transmit("0020000108" + testCode), "9000");
            EXPECT_EQ(connection.transmit("00B2010400"), "01029000");
            // Ends the connection with the row's disposition; the destructor then has only the
            // context left to release.
            EXPECT_EQ(connection.disconnect(row.disposition), SCARD_S_SUCCESS);
        }
        BareConnection again(reader0);
        for (const auto& select : selectRecordFile)
            EXPECT_EQ(again.transmit(select), "9000");
        EXPECT_EQ(again.transmit("00B2010400"), row.afterReconnect);
        again.disconnect(SCARD_LEAVE_CARD);
        bridge.remove();
        ASSERT_TRUE(waitForCard(reader0, false));
    }
}

TEST_F(VpcdBridgeTest, ProgramInsertsItsCardUntilTerminated) {
    const char* scratch = std::getenv("PCSC_SANDBOX_TMP");
    // Stops here because building a std::string from a null pointer is undefined.
    ASSERT_NE(scratch, nullptr);
    const std::string ownCard = std::string(scratch) + "/own.card";
    {
        // The stream closes with the block, so the file is fully written before the program reads
        // it.
        std::ofstream out(ownCard);
        out << "atr 3B 02 14 51\ndf 3F00/0100\nef 3F00/0100/0101 : CA FE\n";
    }
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::string atr;
        std::string file; // the answer to READ BINARY of EF 0100/0101
    };
    const Row rows[] = {
        {"built-in sample card", {}, "3B021450", "486F6C6465729000"},
        {"the sample card's fixture",
         {"--card", CARD_FIXTURES "/iso-sample.card"},
         "3B021450",
         "486F6C6465729000"},
        {"a card file of its own", {"--card", ownCard}, "3B021451", "CAFE9000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv = {VPCD_BRIDGE_PROGRAM, "--reader", "1"};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        ChildProcess program;
        ASSERT_TRUE(program.start(argv, {}, ""));
        ASSERT_TRUE(waitForCard(reader1, true));
        EXPECT_EQ(readerAtr(reader1), row.atr);
        {
            BareConnection connection(reader1);
            EXPECT_EQ(connection.transmit("00A4000C020100"), "9000");
            EXPECT_EQ(connection.transmit("00A4020C020101"), "9000");
            // A length of 00 asks for up to 256 bytes and so returns the whole short file: CAFE,
            // then 9000.
            EXPECT_EQ(connection.transmit("00B0000000"), row.file);
        }
        // Being told to stop is a normal end for the program, with exit code 0, and its card
        // leaves the reader with it.
        EXPECT_EQ(program.stop(), 0);
        EXPECT_TRUE(waitForCard(reader1, false));
    }
}

TEST_F(VpcdBridgeTest, ProgramRefusesACardFileItCannotUse) {
    const char* scratch = std::getenv("PCSC_SANDBOX_TMP");
    ASSERT_NE(scratch, nullptr);
    const std::string broken = std::string(scratch) + "/broken.card";
    {
        std::ofstream out(broken);
        out << "atr 3B 02 14 50\nef 3F00/0100/0101 : 01\n"; // its DF is missing
    }
    // One file exists but places an EF in a directory it never declares; the other was never
    // written. Both must end the program with exit code 1 within five seconds.
    for (const std::string& file : {broken, std::string(scratch) + "/missing.card"}) {
        SCOPED_TRACE(file);
        ChildProcess program;
        ASSERT_TRUE(program.start({VPCD_BRIDGE_PROGRAM, "--card", file}));
        EXPECT_EQ(program.waitForExit(std::chrono::seconds(5)), 1);
    }
    EXPECT_TRUE(waitForCard(reader0, false));
}

} // namespace
