/*
 * Tests the card session TSmartCard on top of a simulated reader that holds a simulated card. A
 * session is opened on the device, sends commands through it and splits the answers; the tests
 * then compare the error entries of the session with those the device keeps for itself, since a
 * failure below leaves traces in both. Faults are planned by command number, counted from the
 * first command after opening, because opening sends none. For failures that the simulated reader
 * cannot produce, a mocked device takes its place.
 */
#include "../cardtest.h"
#include "simcardbuilder.h"
#include "simdevice.h"
#include "tpxconstructorexception.h"
#include "tsmartcard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using cardtest::entries;
using cardtest::Entry;
using cardtest::hex;

namespace {

// Error locations are compared as whole strings. The signatures therefore repeat the spacing of
// the recorded text, such as the missing blank after a comma in some of them.
const std::string kLoc = ".\\src\\tsmartcard.cpp:";
const std::string kDevLoc = ".\\tools\\cardsim\\simdevice.cpp:";
const std::string kSendAnswer = kLoc + "sendAPDU(string &answer,string command)";
const std::string kSendData = kLoc + "sendAPDU(string &data,string &returnCode, string command)";
const std::string kParts = kLoc + "getAnswerParts(string &data,string &returnCode,string answer)";

// A card with two small files in the root: 0101 can be read by anyone, 0102 only after code 1 has
// been presented. The difference lets a test tell whether the card's security state has survived.
std::unique_ptr<SimCard> plainCard(const std::string& atr = "3B 02 14 50") {
    return SimCardBuilder()
        .atr(atr)
        .code(1, "31 32 33 34 35 36 37 38", 3)
        .transparent("3F00/0101", "CAFE")
        .transparent("3F00/0102", "5EC2E7", SimAccessRules().read(SimAccess::afterCode(1)))
        .build();
}

// Members are destroyed in reverse order, so the device goes before the card that was inserted
// into it. Keep card declared first; the constructor also needs it built by then.
struct Bench {
    std::unique_ptr<SimCard> card = plainCard();
    SimDevice device;
    Bench() { device.insertCard(*card); }
};

TEST(TSmartCard, ConstructorRefusesNullDeviceAndBadKeepOpen) {
    SimDevice device;
    // The second row breaks both rules at once and expects the null device's error number 0, which
    // fixes the order of the checks: device first, then keepOpen.
    struct Row {
        const char* name;
        ADevice* device;
        int keepOpen;
        int errorNo;
        const char* message;
    } rows[] = {
        {"null device", nullptr, 0, 0, "Not allowed: device is NULL!"},
        {"null device before keepOpen", nullptr, 5, 0, "Not allowed: device is NULL!"},
        {"keepOpen 2", &device, 2, 1, "ParamError: keepOpen must be 0 or 1"},
        {"keepOpen -1", &device, -1, 1, "ParamError: keepOpen must be 0 or 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            TSmartCard session(row.device, row.keepOpen);
            // Reached only if the constructor returns normally, which would otherwise let the row
            // pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const TPXConstructorException& e) {
            // The names are compared as the exception carries them, the lower-case c in the class
            // name included.
            EXPECT_EQ(e.className, "TSmartcard");
            EXPECT_EQ(e.methodName, "TSmartCard(ADevice* device,int keepOpen)");
            EXPECT_EQ(e.errorNo, row.errorNo);
            EXPECT_EQ(e.message, row.message);
            EXPECT_EQ(e.description, "");
        }
    }
}

TEST(TSmartCard, ConstructionAndDestructionTalkToNoCard) {
    for (int keepOpen : {0, 1}) {
        // A new bench for each value keeps the logs apart. The inner block ends the session before
        // the log is read, so commands sent by the destructor would be counted too.
        Bench b;
        { TSmartCard session(&b.device, keepOpen); }
        EXPECT_EQ(b.device.log().size(), 0u) << "keepOpen " << keepOpen;
    }
}

TEST(TSmartCard, OpenConnectsAndChecksThatACardIsPresent) {
    Bench b;
    TSmartCard session(&b.device, 0);
    ASSERT_EQ(session.open(), 1);
    std::string atr;
    EXPECT_EQ(session.getATR(atr, 1), 1);
    EXPECT_EQ(atr, "3B021450");
    std::string answer;
    // The blanks are dropped on the way, and the SELECT asks for no data back, so the answer is
    // the bare status word.
    EXPECT_EQ(session.sendAPDU(answer, "00 A4 00 0C 02 01 01"), 1);
    EXPECT_EQ(answer, "9000");
    EXPECT_TRUE(entries(session).empty());
}

TEST(TSmartCard, OpenOnAnEmptyReaderFailsInConnect) {
    SimDevice device;
    TSmartCard session(&device, 0);
    EXPECT_EQ(session.open(), 0);
    // Two layers report the same failure: the session names the call that failed, the device gives
    // the PC/SC code, 8010000C for no card in the reader.
    EXPECT_EQ(entries(session),
              (std::vector<Entry>{
                  {kLoc + "open()", 1, "Call of method SCDevice->connect() failed", ""}}));
    EXPECT_EQ(entries(device), (std::vector<Entry>{{kDevLoc + "connect()", 0, "PCSCError",
                                                    "PCSCError-Nr 8010000C"}}));
}

TEST(TSmartCard, OpenOnAConnectedReaderWhoseCardHasGoneIsCardAbsent) {
    Bench b;
    TSmartCard session(&b.device, 0);
    ASSERT_EQ(session.open(), 1);
    std::string atr;
    // Fills the cache while the card is still there. Without this read, the empty ATR at the end
    // would not show that anything had been forgotten.
    session.getATR(atr, 1);
    b.device.removeCard();
    // The device is still connected, so connect() passes and the missing card shows up in the
    // status check that follows: error 3, not the 1 of an empty reader at first connect.
    EXPECT_EQ(session.open(), 0);
    EXPECT_EQ(entries(session),
              (std::vector<Entry>{{kLoc + "open()", 3, "Card absent or swallowed", ""}}));
    // A failed open forgets the cached ATR: the device now has none.
    EXPECT_EQ(session.getATR(atr, 1), 1);
    EXPECT_EQ(atr, "");
}

TEST(TSmartCard, AtrCacheFollowsReadFromCacheAndClose) {
    Bench b;
    auto second = plainCard("3B 00");
    TSmartCard session(&b.device, 1);
    std::string atr = "stale";
    // The device has not been asked for its status yet.
    EXPECT_EQ(session.getATR(atr, 1), 1);
    EXPECT_EQ(atr, "");
    ASSERT_EQ(session.open(), 1);
    EXPECT_EQ(session.getATR(atr, 1), 1);
    EXPECT_EQ(atr, "3B021450");

    b.device.insertCard(*second);
    // The device learns of the new card through updateStatus(), while the session is told nothing;
    // its cache and the device now hold different ATRs.
    b.device.updateStatus();
    EXPECT_EQ(session.getATR(atr, 1), 1);
    EXPECT_EQ(atr, "3B021450") << "served from the cache";
    EXPECT_EQ(session.getATR(atr, 2), 1);
    EXPECT_EQ(atr, "3B00") << "any value other than 1 asks the device";

    // The first card goes back in before close(), so the read after it has to give 3B021450 again
    // and not the 3B00 of the second card.
    b.device.insertCard(*b.card);
    b.device.updateStatus();
    EXPECT_EQ(session.close(), 1);
    EXPECT_EQ(session.getATR(atr, 1), 1);
    EXPECT_EQ(atr, "3B021450") << "close emptied the cache";
}

TEST(TSmartCard, SendApduNormalisesCommandAndAnswer) {
    Bench b;
    // Lower case and blanks are planted in the answer, since the simulated card's own answers
    // might not show whether the session normalises them.
    b.device.faults().answerBytes(1, "ca fe 90 00");
    TSmartCard session(&b.device, 0);
    ASSERT_EQ(session.open(), 1);
    std::string answer;
    ASSERT_EQ(session.sendAPDU(answer, "00 b0 00 00 02"), 1);
    EXPECT_EQ(answer, "CAFE9000");
    EXPECT_EQ(b.device.log().commands(), std::vector<std::string>{"00B0000002"});
}

TEST(TSmartCard, CommandLongerThan255BytesIsRefusedBeforeTheReader) {
    Bench b;
    TSmartCard session(&b.device, 0);
    ASSERT_EQ(session.open(), 1);
    const std::string header = "00D6000000";
    // Five header bytes and 250 data bytes make 255, the longest command allowed; one more AA
    // makes the 256 that the error entry reports. The header's Lc byte stays 00, as only the total
    // length matters here.
    const std::string longest = header + std::string(2 * 250, 'A');
    std::string answer = "stale";
    EXPECT_EQ(session.sendAPDU(answer, longest + "AA"), 0);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(b.device.log().size(), 0u);
    EXPECT_EQ(
        entries(session),
        (std::vector<Entry>{{kSendAnswer, 2, "command too long: at most 255 bytes can be sent",
                             "command bytes: 256"}}));
    // 255 bytes go out (the card may well refuse them).
    EXPECT_EQ(session.sendAPDU(answer, longest), 1);
    EXPECT_EQ(b.device.log().commands(), std::vector<std::string>{longest});
}

TEST(TSmartCard, GetAnswerPartsSplitsOffTheStatusWord) {
    // The last four digits become the return code and the rest the data: 01 02 90 00 splits into
    // 0102 and 9000. Fewer than four digits or an odd number, as in 90000, is refused and both
    // outputs are emptied.
    struct Row {
        const char* answer;
        int result;
        const char* data;
        const char* returnCode;
    } rows[] = {
        {"6A82", 1, "", "6A82"}, {"9000", 1, "", "9000"}, {"01 02 90 00", 1, "0102", "9000"},
        {"90", 0, "", ""},       {"90000", 0, "", ""},    {"", 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        Bench b;
        // The session is never opened, because splitting a string needs no reader.
        TSmartCard session(&b.device, 0);
        std::string data = "stale", returnCode = "stale";
        EXPECT_EQ(session.getAnswerParts(data, returnCode, row.answer), row.result);
        EXPECT_EQ(data, row.data);
        EXPECT_EQ(returnCode, row.returnCode);
        if (row.result == 0) {
            EXPECT_EQ(entries(session),
                      (std::vector<Entry>{{kParts, 0,
                                           "param answer too short (2 bytes minimum) or has uneven "
                                           "nr. of characters",
                                           "answer: " + hex(row.answer)}}));
        }
    }
}

TEST(TSmartCard, SendApduWithPartsReportsEachLayerInnerFirst) {
    // Expected entries stand in the order they are recorded, the innermost method first. A
    // one-byte answer is a success for the device, which therefore records nothing; the other two
    // rows fail in the device as well, with 80100069 for a removed card and 80100008 for a buffer
    // that is too small.
    struct Row {
        const char* name;
        std::function<void(SimDevice&)> arrange;
        std::vector<Entry> expected;
        std::vector<Entry> deviceEntries;
    } rows[] = {
        {"answer of one byte",
         [](SimDevice& d) { d.faults().answerBytes(1, "90"); },
         {{kParts, 0, "param answer too short (2 bytes minimum) or has uneven nr. of characters",
           "answer: 90"},
          {kSendData, 1, "call of method getReturnCode(data,returnCode,answer) failed", ""}},
         {}},
        {"card removed before the command",
         [](SimDevice& d) { d.faults().removeCardBefore(1); },
         {{kSendAnswer, 1, "call of method (SCDevice->transmit(answer,command) failed", ""},
          {kSendData, 0, "call of method sendAPDU(answer,command) failed", ""}},
         {{kDevLoc + "transmit(string &answer, string command)", 0, "PCSCError",
           "PCSCError-Nr 80100069"}}},
        {"answer larger than the receive buffer",
         [](SimDevice& d) { d.faults().answerBytes(1, std::string(2 * 1025, '0')); },
         {{kSendAnswer, 1, "call of method (SCDevice->transmit(answer,command) failed", ""},
          {kSendData, 0, "call of method sendAPDU(answer,command) failed", ""}},
         {{kDevLoc + "transmit(string &answer, string command)", 0, "PCSCError",
           "PCSCError-Nr 80100008"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        TSmartCard session(&b.device, 0);
        ASSERT_EQ(session.open(), 1);
        // Arranged after open() and before the command, so the fault numbered 1 hits the READ
        // BINARY below.
        row.arrange(b.device);
        std::string data = "stale", returnCode = "stale";
        EXPECT_EQ(session.sendAPDU(data, returnCode, "00 B0 00 00 02"), 0);
        EXPECT_EQ(data, "");
        EXPECT_EQ(returnCode, "");
        EXPECT_EQ(entries(session), row.expected);
        EXPECT_EQ(entries(b.device), row.deviceEntries);
    }
}

TEST(TSmartCard, CardRemovedMidSessionLeavesTheReaderEmpty) {
    Bench b;
    TSmartCard session(&b.device, 0);
    ASSERT_EQ(session.open(), 1);
    b.device.faults().removeCardBefore(2);
    std::string data, returnCode;
    EXPECT_EQ(session.sendAPDU(data, returnCode, "00A4000C020101"), 1);
    EXPECT_EQ(session.sendAPDU(data, returnCode, "00B0000002"), 0);
    EXPECT_EQ(session.sendAPDU(data, returnCode, "00B0000002"), 0) << "the connection stays dead";
    // Two entries for three commands: the card leaves at the second, which is logged with an empty
    // answer, and the third no longer gets that far.
    EXPECT_EQ(b.device.log().answers(), (std::vector<std::string>{"9000", ""}));
    unsigned long status = 0;
    std::string atr = "stale";
    b.device.updateStatus(status, atr);
    EXPECT_EQ(status, SimDevice::stateEmpty);
    EXPECT_EQ(atr, "");
}

TEST(TSmartCard, KeepOpenDecidesWhetherTheConnectionOutlivesTheSession) {
    // Selects file 0102 and reads its three bytes, which the card allows only after code 1.
    const std::vector<std::string> readProtected = {"00A4000C020102", "00B0000003"};
    for (int keepOpen : {0, 1}) {
        SCOPED_TRACE(keepOpen);
        Bench b;
        {
            TSmartCard first(&b.device, keepOpen);
            ASSERT_EQ(first.open(), 1);
            std::string answer;
            // VERIFY for code 1 with its eight bytes. The presented code is the mark by which the
            // second session recognises the same connection.
            ASSERT_EQ(first.sendAPDU(answer, "0020000108 3132333435363738"), 1);
            ASSERT_EQ(answer, "9000");
        }
        // A later session that does not open again can only talk through a kept connection,
        // and then finds the code still presented.
        TSmartCard second(&b.device, 1);
        std::string answer;
        // Results are ignored on purpose: without a connection both commands fail and leave the
        // answer empty, which the check after the loop expects for keepOpen 0.
        for (const std::string& command : readProtected)
            second.sendAPDU(answer, command);
        EXPECT_EQ(answer, keepOpen == 1 ? "5EC2E79000" : "");
        ASSERT_EQ(second.open(), 1);
        EXPECT_EQ(second.sendAPDU(answer, "00B0000003"), 1);
        // Opening again keeps a live connection, so the file is still selected and readable. With
        // keepOpen 0 the connection is new and no file has been selected on it, hence 6986.
        EXPECT_EQ(answer, keepOpen == 1 ? "5EC2E79000" : "6986");
    }
}

// The simulated reader cannot fail a status query or a disconnect, nor throw: a scripted device
// shows what the session makes of that.
class ScriptedDevice : public ADevice {
public:
    // The overloads are mocked separately, so an expectation on updateStatus() says nothing about
    // updateStatus(status, atr).
    MOCK_METHOD(int, connect, (), (override));
    MOCK_METHOD(int, disconnect, (), (override));
    MOCK_METHOD(int, transmit, (std::string & answer, std::string command), (override));
    MOCK_METHOD(int, transmit, (std::string command), (override));
    MOCK_METHOD(int, updateStatus, (unsigned long& status, std::string& atr), (override));
    MOCK_METHOD(int, updateStatus, (), (override));
    MOCK_METHOD(std::string, getReaderName, (), (override));
    MOCK_METHOD(std::string, getATR, (), (override));
    MOCK_METHOD(std::string, getControlAnswer, (), (override));
    MOCK_METHOD(unsigned long, getStatus, (), (override));
    MOCK_METHOD(int, control, (), (override));
};

TEST(TSmartCard, FailuresTheSimulatedReaderCannotProduce) {
    using testing::Return;
    using testing::Throw;
    {
        // NiceMock lets calls without an expectation pass silently with default values. Device
        // before session in each block: the session is destroyed first, and calls from its
        // destructor still count when the mock is verified.
        testing::NiceMock<ScriptedDevice> device;
        EXPECT_CALL(device, connect()).WillOnce(Return(1));
        EXPECT_CALL(device, updateStatus()).WillOnce(Return(0));
        TSmartCard session(&device, 1);
        EXPECT_EQ(session.open(), 0);
        EXPECT_EQ(entries(session),
                  (std::vector<Entry>{
                      {kLoc + "open()", 2, "Call of method SCDevice->updateStatus() failed", ""}}));
    }
    {
        testing::NiceMock<ScriptedDevice> device;
        EXPECT_CALL(device, disconnect())
            .WillOnce(Return(0))
            .WillOnce(Throw(std::runtime_error("x")));
        // With keepOpen 1 the destructor does not disconnect; a third call would exceed the two
        // that are scripted. The exception must end inside close() as error 2, and its text is not
        // passed on.
        TSmartCard session(&device, 1);
        EXPECT_EQ(session.close(), 0);
        EXPECT_EQ(session.close(), 0);
        EXPECT_EQ(entries(session),
                  (std::vector<Entry>{
                      {kLoc + "close()", 1, "Call of method SCDevice->disconnect() failed", ""},
                      {kLoc + "close()", 2, "Unknown exception", ""}}));
    }
    {
        testing::NiceMock<ScriptedDevice> device;
        // The single disconnect comes from the destructor, as nothing here opens or closes the
        // session.
        EXPECT_CALL(device, disconnect()).Times(1).WillOnce(Return(1));
        TSmartCard session(&device, 0);
    }
}

} // namespace
