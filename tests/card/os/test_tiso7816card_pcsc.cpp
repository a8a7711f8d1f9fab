// The ISO layer on a real PC/SC device: pcscd, vpcd and a simulated card behind the bridge,
// whose log shows every command as the card received it.

#include "../cardtest.h"
#include "pcsctestsupport.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "tiso7816card.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>
#include <winscard.h>

#include <functional>
#include <optional>
#include <stdexcept>

using cardtest::entries;
using cardtest::Entry;

namespace {

const std::string kIso = ".\\src\\tiso7816card.cpp:";
const std::string kReadBinary =
    kIso + "readBinary(string &readResult,int size,int offset,int secMes)";
const std::string kReadRecord = kIso + "readRecord(string &readResult,int recNo,int size)";
const std::string kVerify = kIso + "verifyCode(int codeNr,string code)";
const std::string kSession = ".\\src\\tsmartcard.cpp:";
const std::string kSendAnswer = kSession + "sendAPDU(string &answer,string command)";
const std::string kSendData =
    kSession + "sendAPDU(string &data,string &returnCode, string command)";
const std::string kAnswerParts =
    kSession + "getAnswerParts(string &data,string &returnCode,string answer)";
const std::string kTransmit = ".\\src\\tpcscdevice.cpp:transmit(string &answer, string command)";

const std::string wrongCode = "3132333435363739";

// The device of the reader that holds a card, opened the way the application opens it.
class CardReader {
public:
    // The empty reader name leaves the choice of reader to the manager. A result other than 1
    // becomes an exception, so no test goes on with a null device.
    CardReader() {
        if (manager.openDevice(&dev, std::string()) != 1)
            throw std::runtime_error("no reader with a card");
    }
    // The body of a destructor runs before the members are destroyed, so the device is closed
    // while its manager still exists.
    ~CardReader() { TDeviceManager::closeDevice(&dev); }
    ADevice& device() { return *dev; }
    // The caller holds the device as an ADevice, so its error list is reached by a cast at run
    // time. This needs a device whose class also derives from TPXError.
    TPXError& errors() { return *dynamic_cast<TPXError*>(dev); }

private:
    TDeviceManager manager;
    ADevice* dev = nullptr;
};

// Passes everything to the real device; after the n-th transmit it runs `pull`, which takes
// the card out between two commands of one operation.
class PullAfter : public ADevice {
public:
    // With n = 3 the countdown runs 2, 1, 0 and `pull` runs after the third transmit. With n = 0
    // the first transmit already takes it to -1, so `pull` does not run. The inner device is held
    // by reference and must outlive this object.
    PullAfter(ADevice& inner, int n, std::function<void()> pull)
        : inner(inner), left(n), pull(std::move(pull)) {}

    int connect() override { return inner.connect(); }
    int disconnect() override { return inner.disconnect(); }
    int transmit(std::string& answer, std::string command) override {
        // The result is kept before the card goes, so the command that triggers the removal still
        // reports its own success and the next one meets the empty reader.
        const int result = inner.transmit(answer, std::move(command));
        if (--left == 0)
            pull();
        return result;
    }
    // Goes through the two-argument override above, so that commands sent without interest in the
    // answer count as well.
    int transmit(std::string command) override {
        std::string answer;
        return transmit(answer, std::move(command));
    }
    int updateStatus(unsigned long& status, std::string& atr) override {
        return inner.updateStatus(status, atr);
    }
    int updateStatus() override { return inner.updateStatus(); }
    std::string getReaderName() override { return inner.getReaderName(); }
    std::string getATR() override { return inner.getATR(); }
    std::string getControlAnswer() override { return inner.getControlAnswer(); }
    unsigned long getStatus() override { return inner.getStatus(); }
    int control() override { return inner.control(); }

private:
    ADevice& inner;
    int left;
    std::function<void()> pull;
};

using TISO7816CardPcscTest = PcscTest;

// The card sits in the second reader while CardReader asks for no reader by name, so the session
// also shows that the manager finds the reader that holds the card.
TEST_F(TISO7816CardPcscTest, SessionThroughPcscd) {
    auto card = testCard();
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(1));
    ASSERT_TRUE(bridge.insert());
    // pcscd learns of the card some time after the bridge inserts it. Opening a device before that
    // could find no card.
    ASSERT_TRUE(waitForCard(reader1, true));
    {
        // The inner scope closes the device before the card is taken out and the log is compared.
        CardReader reader;
        EXPECT_EQ(reader.device().getReaderName(), reader1);
        TISO7816Card iso(&reader.device(), 0);
        ASSERT_EQ(iso.open(), 1) << lastError(iso);
        std::string atr;
        EXPECT_EQ(iso.getATR(atr, 0), 1);
        EXPECT_EQ(atr, testAtr);

        // The MF with its control information, which the card offers with 61 09.
        EXPECT_EQ(iso.select("3F00", 0, 0), 1) << lastError(iso);
        std::string fci;
        // Fetches the 9 bytes announced by 61 09: 62 07, then 82 01 38 (3 bytes) and 83 02 3F 00
        // (4 bytes).
        EXPECT_EQ(iso.getResponse(fci, 9), 1) << lastError(iso);
        EXPECT_EQ(fci, "620782013883023F00");
        // P2 = 0C asks for no control information, so the card answers a bare 9000 and there is
        // nothing to fetch.
        EXPECT_EQ(iso.select("0100", 1, 0x0C), 1) << lastError(iso);
        EXPECT_EQ(iso.select("0101", 2, 0x0C), 1) << lastError(iso);
        std::string data;
        // 600 bytes go out as 255 + 255 + 90: Le FF, FF and 5A at the offsets 0, 00FF and 01FE.
        EXPECT_EQ(iso.readBinary(data, 600, 0, 0), 1) << lastError(iso);
        EXPECT_EQ(data, testFileHex(0, 600));

        EXPECT_EQ(iso.select("0103", 2, 0x0C), 1) << lastError(iso);
        // The record file is still locked here. The same kind of read succeeds below once the code
        // has been verified.
        EXPECT_EQ(iso.readRecord(data, 1, 0), 0);
        EXPECT_EQ(lastError(iso), (ErrorEntry{kReadRecord, 2, "Card returncode denotes failure",
                                              "Returncode:6982"}));
        // The wrong code costs a try, and 63 C2 tells that two are left, so the right code can
        // still follow.
        EXPECT_EQ(iso.verifyCode(1, wrongCode), 0);
        EXPECT_EQ(lastError(iso),
                  (ErrorEntry{kVerify, 2, "Card returncode denotes failure", "Returncode:63C2"}));
        EXPECT_EQ(iso.verifyCode(1, testCode), 1) << lastError(iso);
        EXPECT_EQ(iso.readRecord(data, 2, 0), 1) << lastError(iso);
        EXPECT_EQ(data, "AABBCC");
        // An errorNo of -1 stands for an empty error list. The refusals 6982 and 63C2 are answers
        // of the card, so the transport has nothing to report.
        EXPECT_EQ(lastError(reader.errors()).errorNo, -1);
    }
    bridge.remove();
    const std::vector<SimApduLog::Entry> expected = {
        {"00A40000023F00", "6109"},
        {"00C0000009", "620782013883023F009000"},
        {"00A4010C020100", "9000"},
        {"00A4020C020101", "9000"},
        {"00B00000FF", testFileHex(0, 255) + "9000"},
        {"00B000FFFF", testFileHex(255, 255) + "9000"},
        {"00B001FE5A", testFileHex(510, 90) + "9000"},
        {"00A4020C020103", "9000"},
        {"00B2010400", "6982"},
        {"0020000108" + wrongCode, "63C2"},
        {"0020000108" + testCode, "9000"},
        {"00B2020400", "AABBCC9000"},
    };
    EXPECT_EQ(tap.log().entries(), expected);
}

// A READ BINARY of 600 bytes takes three commands; the card leaves after the first.
TEST_F(TISO7816CardPcscTest, CardPulledDuringARead) {
    struct Row {
        const char* name;
        bool betweenCommands; // else during the second command
        ErrorEntry deviceError;
        std::vector<Entry> isoErrors;
        std::optional<std::string> secondAnswer; // in the card's log, if the command came
    };
    const Row rows[] = {
        {"between two commands: pcscd reports the removal",
         true,
         {kTransmit, 0, "PCSCError", pcscCodeText(SCARD_W_REMOVED_CARD)},
         {{kSendAnswer, 1, "call of method (SCDevice->transmit(answer,command) failed", ""},
          {kSendData, 0, "call of method sendAPDU(answer,command) failed", ""},
          {kReadBinary, 1, "Call of method sendAPDU failed", ""}},
         std::nullopt},
        // vpcd reports a command during which the card left as done without an answer; the
        // card session refuses an answer without status word.
        {"during a command: vpcd answers nothing",
         false,
         {"", -1, "", ""},
         {{kAnswerParts, 0,
           "param answer too short (2 bytes minimum) or has uneven nr. of characters", "answer: "},
          {kSendData, 1, "call of method getReturnCode(data,returnCode,answer) failed", ""},
          {kReadBinary, 1, "Call of method sendAPDU failed", ""}},
         ""},
    };
    // Card, bridge and log are built anew for each row, because the row before ended with its card
    // gone.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto card = testCard();
        SimTap tap(card.get());
        if (!row.betweenCommands)
            tap.faults().removeCardBefore(4); // after two selects and the first piece
        VpcdBridge bridge(tap, vpcdPort(0));
        ASSERT_TRUE(bridge.insert());
        ASSERT_TRUE(waitForCard(reader0, true));
        {
            CardReader reader;
            // open() sends no command, so the third transmit is the first piece of the read, after
            // two selects. In the other row the count of 0 leaves the removal to the fault planned
            // on the tap.
            PullAfter pulling(reader.device(), row.betweenCommands ? 3 : 0, [&bridge] {
                bridge.remove();
                // Waits until pcscd has noticed the removal. Otherwise the second piece could be
                // sent while the reader still counts as occupied, and the expected error would
                // depend on timing.
                EXPECT_TRUE(waitForCard(reader0, false));
            });
            TISO7816Card iso(&pulling, 0);
            ASSERT_EQ(iso.open(), 1) << lastError(iso);
            ASSERT_EQ(iso.select("0100", 1, 0x0C), 1) << lastError(iso);
            ASSERT_EQ(iso.select("0101", 2, 0x0C), 1) << lastError(iso);
            std::string data = "stale";
            EXPECT_EQ(iso.readBinary(data, 600, 0, 0), 0);
            // The 255 bytes of the first piece had arrived, yet a failed read hands out nothing,
            // neither them nor the old content.
            EXPECT_EQ(data, "");
            EXPECT_EQ(entries(iso), row.isoErrors);
            EXPECT_EQ(lastError(reader.errors()), row.deviceError);

            // Whichever way it left, the card is gone for the next command.
            ASSERT_TRUE(waitForCard(reader0, false));
            EXPECT_EQ(iso.select("3F00", 0, 0x0C), 0);
            EXPECT_EQ(lastError(reader.errors()),
                      (ErrorEntry{kTransmit, 0, "PCSCError", pcscCodeText(SCARD_W_REMOVED_CARD)}));
        }
        // In the first row the callback has already removed the card, so this is a second removal.
        // The log is read after it in both rows.
        bridge.remove();
        const auto& log = tap.log().entries();
        // Entries 0 and 1 are the selects and entry 2 is the first piece. The size must be
        // asserted before the log is indexed.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[2], (SimApduLog::Entry{"00B00000FF", testFileHex(0, 255) + "9000"}));
        // No value means the second read never reached the card. An empty string means it did, and
        // the card left without answering, which leaves a fourth entry with an empty answer.
        if (!row.secondAnswer) {
            EXPECT_EQ(log.size(), 3u);
        } else {
            ASSERT_EQ(log.size(), 4u);
            EXPECT_EQ(log[3], (SimApduLog::Entry{"00B000FFFF", *row.secondAnswer}));
        }
    }
}

} // namespace
