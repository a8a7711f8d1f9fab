/*
 * Runs the ISO 7816 command layer against a simulated card and compares the command bytes, the
 * results and the error entries. Each bench puts a small card into a simulated device and opens a
 * session on it; at() selects a file and then empties the log, so that the log afterwards holds
 * only what the tested call sent. Most tests are tables whose rows carry a callable, run on a
 * fresh bench per row. Faults are injected after at(), because their positions count commands from
 * that moment. Entries are compared in full, including location text and number.
 */
#include "../cardtest.h"
#include "simcardbuilder.h"
#include "simdevice.h"
#include "simhex.h"
#include "tiso7816card.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using cardtest::entries;
using cardtest::Entry;
using cardtest::hex;
using cardtest::hexList;

namespace {

const std::string kLoc = ".\\src\\tiso7816card.cpp:";
const std::string kSelect = kLoc + "select(string file,int type, int response)";
const std::string kGetResponse = kLoc + "getResponse(string &response,int length)";
const std::string kReadBinary =
    kLoc + "readBinary(string &readResult,int size,int offset,int secMes)";
const std::string kReadRecord = kLoc + "readRecord(string &readResult,int recNo,int size)";
const std::string kUpdate = kLoc + "updateBinary(string buffer,int offset)";
const std::string kWrite = kLoc + "writeBinary(string buffer,int offset)";
const std::string kVerify = kLoc + "verifyCode(int codeNr,string code)";
// Transmission errors are reported by the session layer below, from another source file, and so
// carry these locations.
const std::string kSendData =
    ".\\src\\tsmartcard.cpp:sendAPDU(string &data,string &returnCode, string command)";
const std::string kSendAnswer = ".\\src\\tsmartcard.cpp:sendAPDU(string &answer,string command)";

// Eight code bytes written as 16 hex digits, the form that verifyCode takes.
const std::string kPin = "3132333435363738";

// Bytes 00 01 02 ... wrapping at 256: every offset shows in the data.
std::string countingHex(int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += intToHexPadded(i % 256, 1);
    return out;
}

// The 600-byte file is longer than two full reads of 255 bytes, so reads can be tested across
// piece borders and past offset 255. Code 1 has three tries and guards reading of the record file,
// while file 0101 is open to reading and writing.
std::unique_ptr<SimCard> isoCard() {
    return SimCardBuilder()
        .atr("3B 02 14 50")
        .code(1, kPin, 3)
        .df("3F00/0100")
        .transparent("3F00/0100/0101", countingHex(600))
        .transparent("3F00/0100/0102", "00000000000000000000000000000000",
                     SimAccessRules().update(SimAccess::afterCode(1)))
        .records("3F00/0100/0103", {"0102", "AABBCC"},
                 SimAccessRules().read(SimAccess::afterCode(1)))
        .build();
}

// The order of the members matters. They are destroyed in reverse, so the session goes before the
// device it points to, and the device before the card inserted in it.
struct Bench {
    std::unique_ptr<SimCard> card = isoCard();
    SimDevice device;
    TISO7816Card iso{&device, 0};
    Bench() {
        device.insertCard(*card);
        // EXPECT is used because a fatal ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(iso.open(), 1);
    }
    // Selects a file quietly and forgets the exchange.
    void at(const std::string& path) {
        // The path consists of four-digit identifiers with one blank between them, hence the step
        // of 5: "0100 0101" selects at positions 0 and 5. An empty path selects nothing. The
        // answers are not checked, so a wrong path shows up only in the commands that follow.
        std::string answer;
        std::size_t start = 0;
        while (start < path.size()) {
            iso.sendAPDU(answer, "00A4000C02" + path.substr(start, 4));
            start += 5;
        }
        device.log().clear();
    }
    std::vector<std::string> sent() { return device.log().commands(); }
};

TEST(TISO7816Card, ConstructorExceptionPassesThrough) {
    SimDevice device;
    EXPECT_THROW(TISO7816Card(nullptr, 0), TPXConstructorException);
    // The exception is caught by hand because EXPECT_THROW cannot look at errorNo.
    try {
        TISO7816Card iso(&device, 3);
        FAIL();
    } catch (const TPXConstructorException& e) {
        EXPECT_EQ(e.errorNo, 1);
    }
}

// Each command as it reaches the card, and what the layer makes of the card's answer.
TEST(TISO7816Card, CommandsReachTheCardByteForByte) {
    using Run = std::function<int(TISO7816Card&, std::string&)>;
    struct Row {
        const char* name;
        const char* path; // selected beforehand, unlogged
        Run run;
        int result;
        std::vector<std::string> commands;
        // Without a value the output is not compared, as in the select rows, whose calls have no
        // output string.
        std::optional<std::string> output;
    } rows[] = {
        {"select MF", "", [](TISO7816Card& c, std::string&) { return c.select("3F00", 0, 0); }, 1,
         hexList({"00 A4 00 00 02 3F 00"}), std::nullopt},
        {"select with a blank in the FID", "",
         [](TISO7816Card& c, std::string&) { return c.select("3F 00", 0, 0); }, 1,
         hexList({"00 A4 00 00 02 3F 00"}), std::nullopt},
        {"select child DF", "",
         [](TISO7816Card& c, std::string&) { return c.select("0100", 1, 0); }, 1,
         hexList({"00 A4 01 00 02 01 00"}), std::nullopt},
        {"select EF without FCI", "0100",
         [](TISO7816Card& c, std::string&) { return c.select("0101", 2, 0x0C); }, 1,
         hexList({"00 A4 02 0C 02 01 01"}), std::nullopt},
        {"read binary 12 bytes", "0100 0101",
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 12, 0, 0); }, 1,
         hexList({"00 B0 00 00 0C"}), countingHex(12)},
        {"read binary 300 bytes", "0100 0101",
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 300, 0, 0); }, 1,
         hexList({"00 B0 00 00 FF", "00 B0 00 FF 2D"}), countingHex(300)},
        {"read binary 510 bytes", "0100 0101",
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 510, 0, 0); }, 1,
         hexList({"00 B0 00 00 FF", "00 B0 00 FF FF"}), countingHex(510)},
        {"read binary from an offset", "0100 0101",
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 2, 0x102, 0); }, 1,
         hexList({"00 B0 01 02 02"}), "0203"},
        {"read binary of nothing",
         "0100 0101",
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 0, 0, 0); },
         1,
         {},
         ""},
        {"read record, whole record", "0100 0103",
         [](TISO7816Card& c, std::string& out) {
             // Record reads need code 1. The verification runs inside the callable, after the log
             // was emptied, so it belongs to the expected commands.
             c.verifyCode(1, "31 32 33 34 35 36 37 38");
             return c.readRecord(out, 2, 0);
         },
         1, hexList({"00 20 00 01 08 31 32 33 34 35 36 37 38", "00 B2 02 04 00"}), "AABBCC"},
        {"update binary", "0100 0101",
         [](TISO7816Card& c, std::string& out) {
             // Reading starts one byte before the update, so the untouched 0F at offset 15 proves
             // that the new bytes begin at 16 and not earlier.
             return c.updateBinary("01 02", 16) == 1 ? c.readBinary(out, 3, 15, 0) : 0;
         },
         1, hexList({"00 D6 00 10 02 01 02", "00 B0 00 0F 03"}), "0F0102"},
        {"write binary", "0100 0101",
         [](TISO7816Card& c, std::string& out) {
             // WRITE BINARY combines the new bits with the old ones by OR, unlike the update
             // above: 01 with F0 gives F1, and 02 with F0 gives F2.
             return c.writeBinary("F0F0", 1) == 1 ? c.readBinary(out, 3, 0, 0) : 0;
         },
         1, hexList({"00 D0 00 01 02 F0 F0", "00 B0 00 00 03"}), "00F1F2"},
        {"get response of length 0", "",
         [](TISO7816Card& c, std::string& out) { return c.getResponse(out, 0); }, 0,
         hexList({"00 C0 00 00 00"}), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.at(row.path);
        std::string out = "untouched";
        EXPECT_EQ(row.run(b.iso, out), row.result);
        EXPECT_EQ(b.sent(), row.commands);
        if (row.output) {
            EXPECT_EQ(out, *row.output);
        }
    }
}

TEST(TISO7816Card, ReadBinaryOfTheWholeFileIsExact) {
    Bench b;
    b.at("0100 0101");
    std::string out;
    ASSERT_EQ(b.iso.readBinary(out, 600, 0, 0), 1);
    EXPECT_EQ(out, countingHex(600));
    // 600 bytes split into 255 + 255 + 90, and 90 is 5A. The last piece starts at 510, which is
    // 01FE in P1 and P2.
    EXPECT_EQ(b.sent(), hexList({"00 B0 00 00 FF", "00 B0 00 FF FF", "00 B0 01 FE 5A"}));
}

// Status words: SW1 90 or 61 is success everywhere but in GET RESPONSE, which wants 9000.
TEST(TISO7816Card, StatusWordRules) {
    using Run = std::function<int(TISO7816Card&, std::string&)>;
    struct Row {
        const char* name;
        std::uint16_t answer; // injected for the first command
        Run run;
        int result;
        // An empty list means that the status counted as success and nothing was reported. The
        // pair with 9001 shows the difference: a write accepts it because SW1 is 90, while
        // getResponse rejects it.
        std::vector<Entry> errors;
    } rows[] = {
        {"select 61 1A",
         0x611A,
         [](TISO7816Card& c, std::string&) { return c.select("3F00", 0, 0); },
         1,
         {}},
        {"select 6A 82",
         0x6A82,
         [](TISO7816Card& c, std::string&) { return c.select("3F00", 0, 0); },
         0,
         {{kSelect, 3, "Card returncode denotes failure", "returnCode:6A82"}}},
        {"read binary 61 00",
         0x6100,
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 4, 0, 0); },
         1,
         {}},
        {"read binary 69 82",
         0x6982,
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 4, 0, 0); },
         0,
         {{kReadBinary, 2, "Card returncode denotes failure", "Returncode:6982"}}},
        {"read record 6A 83",
         0x6A83,
         [](TISO7816Card& c, std::string& out) { return c.readRecord(out, 9, 0); },
         0,
         {{kReadRecord, 2, "Card returncode denotes failure", "Returncode:6A83"}}},
        {"update binary 65 81",
         0x6581,
         [](TISO7816Card& c, std::string&) { return c.updateBinary("00", 0); },
         0,
         {{kUpdate, 2, "Card returncode denotes failure", "Returncode:6581"}}},
        {"write binary 90 01",
         0x9001,
         [](TISO7816Card& c, std::string&) { return c.writeBinary("00", 0); },
         1,
         {}},
        {"verify 61 00",
         0x6100,
         [](TISO7816Card& c, std::string&) { return c.verifyCode(1, kPin); },
         1,
         {}},
        {"get response 90 01 is not 9000",
         0x9001,
         [](TISO7816Card& c, std::string& out) { return c.getResponse(out, 2); },
         0,
         {{kGetResponse, 3, "Card returncode denotes failure", "Returncode:9001"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.at("0100 0101");
        // The injected word replaces the whole answer, so the successful reads here bring no data;
        // the layer judges them by the status word alone.
        b.device.faults().answerStatusWord(1, row.answer);
        std::string out;
        EXPECT_EQ(row.run(b.iso, out), row.result);
        EXPECT_EQ(entries(b.iso), row.errors);
    }
}

TEST(TISO7816Card, ReadBinaryFailingInALaterPieceReturnsNothing) {
    Bench b;
    b.at("0100 0101");
    // The second piece runs past the end of the 600-byte file: the card answers 6282.
    std::string out = "stale";
    // The first piece covers offsets 200 to 454. The second starts at 455 and asks for 255 bytes,
    // but only 145 are left.
    EXPECT_EQ(b.iso.readBinary(out, 510, 200, 0), 0);
    // The pieces read so far are dropped along with the failing one, so a caller cannot mistake a
    // part for the whole.
    EXPECT_EQ(out, "");
    // Offsets count bytes and the string holds two digits for each, hence the factor 2. The card
    // did deliver the remaining bytes; the layer refuses them because of the status.
    EXPECT_EQ(b.device.log().answers().back(), countingHex(600).substr(2 * 455) + "6282");
    EXPECT_EQ(entries(b.iso),
              (std::vector<Entry>{
                  {kReadBinary, 2, "Card returncode denotes failure", "Returncode:6282"}}));
}

// The last digit of 63Cx is the number of tries left. The right code in the second step resets the
// counter to three, so the next wrong one gives 63C2 again. After three wrong codes in a row the
// code is blocked, and even the right one gets 6983.
TEST(TISO7816Card, VerifyCountsDownAndBlocks) {
    Bench b;
    const std::string wrong = "3132333435363739";
    struct Step {
        std::string code;
        int result;
        const char* returnCode;
    } steps[] = {
        {wrong, 0, "63C2"}, {kPin, 1, "9000"},  {wrong, 0, "63C2"},
        {wrong, 0, "63C1"}, {wrong, 0, "63C0"}, {kPin, 0, "6983"},
    };
    for (const Step& s : steps) {
        // Entries pile up over calls, so they are cleared for the comparison with a single entry
        // to hold at each step.
        b.iso.clear();
        EXPECT_EQ(b.iso.verifyCode(1, s.code), s.result) << s.returnCode;
        EXPECT_EQ(b.device.log().answers().back(), s.returnCode);
        if (s.result == 0) {
            EXPECT_EQ(entries(b.iso),
                      (std::vector<Entry>{{kVerify, 2, "Card returncode denotes failure",
                                           std::string("Returncode:") + s.returnCode}}));
        }
    }
    EXPECT_EQ(b.sent().front(), hex("00 20 00 01 08 31 32 33 34 35 36 37 39"));
}

TEST(TISO7816Card, GetResponseFetchesWhatTheCardAnnounced) {
    // SELECT with P2 00 offers the FCP of the file: 62 0B 82 01 01 83 02 01 01 80 02 02 58.
    const std::string fcp = "620B8201018302010180020258";
    struct Row {
        const char* name;
        int length;
        int result;
        std::vector<std::string> commands;
        std::string response;
    } rows[] = {
        {"exact length", 13, 1, hexList({"00 C0 00 00 0D"}), fcp},
        {"shorter length, the rest follows", 5, 1, hexList({"00 C0 00 00 05", "00 C0 00 00 08"}),
         fcp},
        {"longer length", 20, 0, hexList({"00 C0 00 00 14"}), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.at("0100");
        // The third argument must be 0 here: with 0C the card would return no file data and there
        // would be nothing to fetch.
        ASSERT_EQ(b.iso.select("0101", 2, 0), 1);
        EXPECT_EQ(b.device.log().answers().back(), "610D");
        b.device.log().clear();
        std::string response = "stale";
        EXPECT_EQ(b.iso.getResponse(response, row.length), row.result);
        EXPECT_EQ(response, row.response);
        EXPECT_EQ(b.sent(), row.commands);
    }
}

TEST(TISO7816Card, GetResponseFollowsUpOneAnnouncementOnly) {
    Bench b;
    // Both answers announce two more bytes. The layer follows the first announcement, but the
    // second answer has to end in 9000, so the exchange stops after two commands whatever the card
    // keeps announcing.
    b.device.faults().answerBytes(1, "0102 6102");
    b.device.faults().answerBytes(2, "0304 6102");
    std::string response = "stale";
    EXPECT_EQ(b.iso.getResponse(response, 2), 0);
    // The data of both answers is given up, together with the old contents of the string.
    EXPECT_EQ(response, "");
    EXPECT_EQ(b.sent(), hexList({"00 C0 00 00 02", "00 C0 00 00 02"}));
    EXPECT_EQ(entries(b.iso),
              (std::vector<Entry>{
                  {kGetResponse, 3, "Card returncode denotes failure", "Returncode:6102"}}));
}

// Parameters that cannot make a well-formed command are refused before anything is sent.
TEST(TISO7816Card, BadParametersSendNothing) {
    using Run = std::function<int(TISO7816Card&, std::string&)>;
    // Some limits concern the derived command and not the bare argument. A read of 300 bytes from
    // 65500 starts in range, but its second piece would begin at 65500 + 255 = 65755, so the call
    // is refused before the first piece goes out. A buffer of 512 digits is 256 bytes, which would
    // turn a one-byte Lc into 00. Blanks are removed before lengths are checked, and the code
    // length in the entry counts digits, not bytes.
    struct Row {
        const char* name;
        Run run;
        Entry error;
    } rows[] = {
        {"FID of 3 digits",
         [](TISO7816Card& c, std::string&) { return c.select("3F0", 0, 0); },
         {kSelect, 0, "Param file is not 2 bytes long or not in hex!", "Param file: 3F0"}},
        {"FID not hex",
         [](TISO7816Card& c, std::string&) { return c.select("3G 00", 0, 0); },
         {kSelect, 0, "Param file is not 2 bytes long or not in hex!", "Param file: 3G00"}},
        {"type 3",
         [](TISO7816Card& c, std::string&) { return c.select("3F00", 3, 0); },
         {kSelect, 1, "Param type must be 0(MF),1(DF) or 2(EF)!", "Param type: 3"}},
        {"response 256",
         [](TISO7816Card& c, std::string&) { return c.select("3F00", 0, 256); },
         {kSelect, 4, "Param response must be in range 0-255!", "Param response: 256"}},
        {"get response 256",
         [](TISO7816Card& c, std::string& out) { return c.getResponse(out, 256); },
         {kGetResponse, 0, "Param Error: length must be in range 0-255", "length:256"}},
        {"get response -1",
         [](TISO7816Card& c, std::string& out) { return c.getResponse(out, -1); },
         {kGetResponse, 0, "Param Error: length must be in range 0-255", "length:-1"}},
        {"read binary offset 70000",
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 2, 70000, 0); },
         {kReadBinary, 0, "Param Error: offset must be <65536", "offset:70000"}},
        {"read binary whose last piece starts beyond 65535",
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, 300, 65500, 0); },
         {kReadBinary, 0, "Param Error: offset must be <65536", "offset:65755"}},
        {"read binary negative size",
         [](TISO7816Card& c, std::string& out) { return c.readBinary(out, -5, 0, 0); },
         {kReadBinary, 3, "Param Error: size and offset must not be negative",
          "size:-5, offset:0"}},
        {"read record 256",
         [](TISO7816Card& c, std::string& out) { return c.readRecord(out, 256, 0); },
         {kReadRecord, 0, "Param Error: recNo and size must be in range 0-255",
          "recNo:256, size:0"}},
        {"update odd buffer",
         [](TISO7816Card& c, std::string&) { return c.updateBinary("01 0", 0); },
         {kUpdate, 0,
          "Param Error: buffer has unequal number of characters. Check if it is in hex.",
          "buffer: 010"}},
        {"write odd buffer",
         [](TISO7816Card& c, std::string&) { return c.writeBinary("010", 0); },
         {kWrite, 0, "Param Error: buffer has no even number of characters. Check if it is in hex.",
          "buffer: 010"}},
        {"update of 251 bytes",
         [](TISO7816Card& c, std::string&) { return c.updateBinary(std::string(502, 'A'), 0); },
         {kUpdate, 3, "Param Error: buffer must not exceed 250 bytes", "buffer bytes: 251"}},
        {"write of 256 bytes, whose Lc would wrap",
         [](TISO7816Card& c, std::string&) { return c.writeBinary(std::string(512, 'A'), 0); },
         {kWrite, 3, "Param Error: buffer must not exceed 250 bytes", "buffer bytes: 256"}},
        {"update offset 65536",
         [](TISO7816Card& c, std::string&) { return c.updateBinary("00", 65536); },
         {kUpdate, 4, "Param Error: offset must be in range 0-65535", "offset:65536"}},
        {"code of 12 digits",
         [](TISO7816Card& c, std::string&) { return c.verifyCode(1, "3132 3334 3536"); },
         {kVerify, 0, "Param code must be 8 bytes long", "code-length: 12"}},
        {"code number 256",
         [](TISO7816Card& c, std::string&) { return c.verifyCode(256, kPin); },
         {kVerify, 3, "Param Error: codeNr must be in range 0-255", "codeNr:256"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        std::string out = "stale";
        EXPECT_EQ(row.run(b.iso, out), 0);
        // Either outcome is allowed, since some calls never touch the string and others may clear
        // it first; new data in it would be an error.
        EXPECT_TRUE(out == "stale" || out.empty()) << out;
        EXPECT_EQ(b.sent(), std::vector<std::string>{});
        // Exactly one entry is expected: the check that fails ends the call, and no lower layer
        // adds anything.
        EXPECT_EQ(entries(b.iso), std::vector<Entry>{row.error});
    }
}

TEST(TISO7816Card, UpdateOf250BytesFitsInOneCommand) {
    Bench b;
    // The file holds 300 bytes, so the largest permitted update leaves 50 bytes that must remain
    // unchanged.
    auto big = SimCardBuilder().transparent("3F00/0201", std::string(600, '0')).build();
    // The bench comes with its own card already open, so the session is closed before the card is
    // exchanged and opened again on the new one.
    b.iso.close();
    b.device.insertCard(*big);
    b.iso.open();
    b.at("0201");
    const std::string data = countingHex(250);
    ASSERT_EQ(b.iso.updateBinary(data, 0), 1);
    // 250 bytes give the Lc FA, and the data goes out in one piece.
    EXPECT_EQ(b.sent(), std::vector<std::string>{"00D60000FA" + data});
    // The body is read from the card object itself, which shows that the update reached the file
    // without relying on a read command.
    EXPECT_EQ(simhex::toHex(big->file("3F00/0201")->body()), data + std::string(2 * 50, '0'));
}

// A failing transmit leaves the device's entry, then the session's two, then the operation's.
TEST(TISO7816Card, CardRemovedMidOperation) {
    using Run = std::function<int(TISO7816Card&, std::string&)>;
    struct Row {
        const char* name;
        Run run;
        // Counts commands from 1, including the ones the callable sends first. For the read,
        // command 1 is the select, 2 the first piece and 3 the second, so removal before 3 strikes
        // between the pieces.
        int removeBefore;
        // The command that finds no card is logged as well, so this number equals the position of
        // the removal.
        std::size_t logged;
        Entry error;
    } rows[] = {
        {"select",
         [](TISO7816Card& c, std::string&) { return c.select("3F00", 0, 0); },
         1,
         1,
         {kSelect, 2, "Call of method sendAPDU() failed", ""}},
        {"second piece of read binary",
         [](TISO7816Card& c, std::string& out) {
             c.select("0101", 2, 0x0C);
             return c.readBinary(out, 510, 0, 0);
         },
         3,
         3,
         {kReadBinary, 1, "Call of method sendAPDU failed", ""}},
        {"follow-up of get response",
         [](TISO7816Card& c, std::string& out) {
             // The select offers 13 bytes. Fetching 4 leaves 9 announced, and the command for
             // those is the third one, which finds the card gone.
             c.select("0101", 2, 0);
             return c.getResponse(out, 4);
         },
         3,
         3,
         {kGetResponse, 2, "Call of method sendAPDU() failed", ""}},
        {"verify",
         [](TISO7816Card& c, std::string&) { return c.verifyCode(1, kPin); },
         1,
         1,
         {kVerify, 1, "Call of method sendAPDU failed", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.at("0100");
        b.device.faults().removeCardBefore(row.removeBefore);
        std::string out = "stale";
        EXPECT_EQ(row.run(b.iso, out), 0);
        EXPECT_TRUE(out == "stale" || out.empty()) << out;
        EXPECT_EQ(b.device.log().size(), row.logged);
        // The failed command is logged with an empty answer, without even a status word.
        EXPECT_EQ(b.device.log().answers().back(), "");
        // The three entries run from the innermost call outwards. For the read and the follow-up
        // this also shows that the steps which succeeded before the removal left no entries.
        EXPECT_EQ(
            entries(b.iso),
            (std::vector<Entry>{
                {kSendAnswer, 1, "call of method (SCDevice->transmit(answer,command) failed", ""},
                {kSendData, 0, "call of method sendAPDU(answer,command) failed", ""},
                row.error}));
        // The removal lasts: the device still reports no card after the failed call.
        EXPECT_FALSE(b.device.cardPresent());
    }
}

} // namespace
