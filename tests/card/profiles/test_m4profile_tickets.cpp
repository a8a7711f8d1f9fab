// Tickets in EF 4040, written under secure messaging (the card checks every MAC) and read back.
#include "m4profilebench.h"

using cardtest::Entry;
using cardtest::hexList;
using namespace m4test;

namespace {

using StringMap = ACryptoCard::StringMap;

const std::string kUpdateSig = loc("updateEFTicket(map<string,string> ticketMap)");

StringMap tickets(const std::string& t1, const std::string& d1, const std::string& t2,
                  const std::string& d2) {
    return {{"ticket1", t1}, {"ticket1Data", d1}, {"ticket2", t2}, {"ticket2Data", d2}};
}

TEST(M4Tickets, ReadOtherData) {
    Bench<> b;
    // The entry x must be gone afterwards: reading replaces the caller's map and does not add to
    // it.
    StringMap data{{"x", "dropped"}};
    ASSERT_EQ(b.profile.readOtherData(data), 1) << b.dump();
    EXPECT_EQ(data, tickets("T1", "DATA1", "T2", "DATA2"));
    // The last command reads 40, that is 64 bytes, the whole ticket file.
    EXPECT_EQ(b.sent(), hexList({"00 A4 00 00 02 3F 00", "00 A4 00 00 02 40 00",
                                 "00 A4 00 00 02 40 40", "00 B0 00 00 40"}));
}

TEST(M4Tickets, RoundTrip) {
    struct Row {
        const char* name;
        StringMap map;
        // Expected start of the file in hex. Each value is a tag 01 to 04, a length byte and the
        // text: ABC gives 01 03 414243, an empty value 02 00. The closing 00 is the first byte
        // after the structure. An empty string here compares nothing.
        std::string fileStart;
    } rows[] = {
        {"text comes back as text", tickets("ABC", "", "x", "y"), "0103414243020003017804017900"},
        {"four empty values", tickets("", "", "", ""), "010002000300040000"},
        {"56 bytes fill the file", tickets(std::string(50, 'a'), "bc", "de", "fg"), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b;
        ASSERT_EQ(b.profile.updateOtherData(row.map), 1) << b.dump();
        const std::string body = b.file("3F00/4000/4040");
        EXPECT_EQ(body.substr(0, row.fileStart.size()), row.fileStart);
        StringMap back;
        ASSERT_EQ(b.profile.readOtherData(back), 1) << b.dump();
        // The values must survive as text, with empty ones kept as keys and not dropped.
        EXPECT_EQ(back, row.map);
    }
}

TEST(M4Tickets, WriteCommands) {
    Bench<> b;
    // 50 + 2 + 2 + 2 bytes of text and four headers of 2 bytes make 64, so the write covers the
    // file completely and needs both pieces.
    ASSERT_EQ(b.profile.updateEFTicket(tickets(std::string(50, 'a'), "bc", "de", "fg")), 1);
    const auto sent = b.sent();
    // accessWriteUser (select MF, VERIFY code 4), DF 4000, EF 4040, then two pieces of 60 and
    // 4 bytes, each behind its own challenge.
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.begin() + 4),
              hexList({"00 A4 00 00 02 40 00", "00 A4 00 00 02 40 40"}));
    EXPECT_EQ(sent[4], "0084000008");
    // Offset 0 and Lc 48, 72 bytes: 60 of data and 12 added by secure messaging.
    EXPECT_EQ(sent[5].substr(0, 10), "0CD6000048");
    EXPECT_EQ(sent[6], "0084000008");
    // The second piece starts at offset 3C, which is 60, right behind the first.
    EXPECT_EQ(sent[7].substr(0, 8), "0CD6003C");
}

TEST(M4Tickets, RefusedBeforeTheCard) {
    StringMap noTicket2 = tickets("a", "b", "c", "d");
    noTicket2.erase("ticket2");
    struct Row {
        const char* name;
        StringMap map;
        // The single entry expected. 51 + 6 bytes of text and 8 of headers are 65 bytes, reported
        // as 130 hex digits against 64 accepted bytes. A value of 256 bytes fails earlier, since
        // its length does not fit one byte.
        Entry error;
    } rows[] = {
        {"57 bytes",
         tickets(std::string(51, 'a'), "bc", "de", "fg"),
         {kUpdateSig, 12, "Param Error: tickets longer than EF 4040",
          "Accepted: 64,tlvString.size() (max=efSize*2):130"}},
        {"a value of 256 bytes",
         tickets(std::string(256, 'a'), "", "", ""),
         {kUpdateSig, 10, "Call to method mapToTLVStruct failed", ""}},
        {"no ticket2",
         noTicket2,
         {kUpdateSig, 3, "Param Error: key ticket2 missing in ticketMap", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b;
        const std::string before = b.file("3F00/4000/4040");
        EXPECT_EQ(b.profile.updateEFTicket(row.map), 0);
        EXPECT_TRUE(b.sent().empty());
        // The whole list is compared, so a refusal must record exactly one entry.
        EXPECT_EQ(b.errors(), std::vector<Entry>{row.error});
        EXPECT_EQ(b.file("3F00/4000/4040"), before);
    }
}

TEST(M4Tickets, UpdateOtherDataNeedsTicket1) {
    Bench<> b;
    // Without the key ticket1 there is nothing to update, which counts as success: no command and
    // no entry. The similar key ticket does not stand in for it.
    EXPECT_EQ(b.profile.updateOtherData({{"ticket", "9"}}), 1);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_TRUE(b.errors().empty());

    // Once ticket1 is present the map goes on to updateEFTicket, which refuses it because the
    // other keys are missing.
    StringMap partial{{"ticket1", "9"}};
    EXPECT_EQ(b.profile.updateOtherData(partial), 0);
    EXPECT_EQ(b.errors().back(), (Entry{loc("updateOtherData(map<string,string> dataMap)"), 10,
                                        "Call to method updateEFTicket failed", ""}));
    EXPECT_TRUE(b.sent().empty());
}

TEST(M4Tickets, NeverWritten) {
    Bench<> b;
    // 64 zero bytes carry no tag 01 to 04, so the analysis fails although the read itself works.
    b.setFile("3F00/4000/4040", std::string(128, '0'));
    StringMap data{{"x", "lost"}};
    EXPECT_EQ(b.profile.readOtherData(data), 0);
    // The map is emptied on failure too, so the old entry x does not survive.
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(b.errors(), (std::vector<Entry>{{loc("readEFTicket(map<string,string> &certMap)"), 30,
                                               "Analysing Data in EF Ticket failed", ""},
                                              {loc("readOtherData(map<string,string> &dataMap)"),
                                               10, "Call to method readEFTicket failed", ""}}));
}

} // namespace
