// Holder identity behind code 6, and the token information.
#include "m4profilebench.h"

using cardtest::Entry;
using cardtest::hexList;
using namespace m4test;

namespace {

// The tests compare whole entries, so both strings have to match the location text the profile
// reports, down to the spaces.
const std::string kIdMapSig = loc("readID(map<string,string> &idMap)");
const std::string kIdSig = loc("readID(string &id, string &name, string &vName)");

TEST(M4Holder, IdentityBehindCode6) {
    Bench<> b;
    // A successful read adds its four elements and leaves foreign keys alone, which x shows; a
    // failed one empties the map, see IdentityFailures.
    ACryptoCard::StringMap id{{"x", "kept"}};
    ASSERT_EQ(b.profile.readID(id), 1) << b.dump();
    EXPECT_EQ(id, (ACryptoCard::StringMap{{"eakz", "X1"},
                                          {"id", "0815"},
                                          {"name", "Mustermann"},
                                          {"vName", "Erika"},
                                          {"x", "kept"}}));
    // Taken before the second readID below, whose own commands would otherwise be counted too. The
    // five are select MF, VERIFY, two selects and one read of 0x70 = 112 bytes.
    const auto sent = b.sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "00A40000023F00");
    // Code 6 goes out with P2 = 0x80 | 6 = 0x86. The data that follows is enciphered;
    // ReadAccessPresentsCode6Enciphered compares it in full.
    EXPECT_EQ(sent[1].substr(0, 8), "0C200086");
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end()),
              hexList({"00 A4 00 00 02 40 00", "00 A4 00 00 02 40 10", "00 B0 00 00 70"}));

    std::string number, name, vName;
    EXPECT_EQ(b.profile.readID(number, name, vName), 1);
    EXPECT_EQ(number + "|" + name + "|" + vName, "0815|Mustermann|Erika");
}

TEST(M4Holder, IdentityFailures) {
    {
        // Without code 6 there is no read access.
        Bench<> b;
        b.profile.keys().erase(6);
        ACryptoCard::StringMap id{{"x", "lost"}};
        EXPECT_EQ(b.profile.readID(id), 0);
        EXPECT_TRUE(id.empty());
        std::string number = "a", name = "b", vName = "c";
        // Drops the entries of the first readID, so that the list below holds only the chain of
        // the second call.
        b.profile.clear();
        EXPECT_EQ(b.profile.readID(number, name, vName), 0);
        EXPECT_EQ(number + name + vName, "");
        // Innermost first: each caller adds its entry after the one of the method that failed, so
        // the string overload closes the list.
        EXPECT_EQ(b.errors(),
                  (std::vector<Entry>{{loc("accessReadUser()"), 50, "Code Nr 6 missing.", ""},
                                      {kIdMapSig, 5, "Call to method accessReadUser failed.", ""},
                                      {kIdSig, 10, "Call to method readID(idMap) failed", ""}}));
    }
    {
        // Three of the four elements are not enough.
        Bench<> b;
        // Elements 01, 02 and 03 with lengths 4, 10 and 5, then zeros. Code 6 is in place here, so
        // the read itself works and only the conversion to the map fails.
        b.setFile("3F00/4000/4010", "010430383135020A4D75737465726D616E6E03054572696B61" +
                                        std::string(2 * 112 - 48, '0'));
        ACryptoCard::StringMap id;
        EXPECT_EQ(b.profile.readID(id), 0);
        EXPECT_TRUE(id.empty());
        EXPECT_EQ(b.errors().back(),
                  (Entry{kIdMapSig, 70, "Call to method tlvStructToMap failed.", ""}));
    }
}

TEST(M4Holder, TokenInformation) {
    Bench<> b;
    ACryptoCard::StringMap token{{"x", "kept"}};
    ASSERT_EQ(b.profile.readTokenInfo(token), 1) << b.dump();
    // There is no VERIFY among the three commands: the token file is read without presenting a
    // code.
    EXPECT_EQ(b.sent(),
              hexList({"00 A4 00 00 02 3F 00", "00 A4 02 00 02 3F 02", "00 B0 00 00 70"}));
    EXPECT_EQ(token, (ACryptoCard::StringMap{{"codeVersion", "3"},
                                             {"dataVersion", "4"},
                                             {"generalVersion", "5"},
                                             {"issuerID", "RE1080D6"},
                                             {"layoutType", "1"},
                                             {"layoutVersion", "2"},
                                             {"subjectID", "S4711"},
                                             {"token", "M4TOKEN"},
                                             {"tokenID", "T0000012345"},
                                             {"x", "kept"}}));

    // The count starts when the fault is set. Three commands have gone out already; the one
    // refused is the third of the next call, its READ BINARY.
    b.device.faults().answerStatusWord(3, 0x6982);
    EXPECT_EQ(b.profile.readTokenInfo(token), 0);
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(b.errors().back(), (Entry{loc("readTokenInfo(map<string,string> &tokenMap)"), 30,
                                        "Call to method readBinary failed for EF 3F02", ""}));
}

} // namespace
