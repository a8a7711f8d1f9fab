// The certificate side: transaction flag, certificate files, CA keys, and writing them back.
#include "m4profilebench.h"

using cardtest::Entry;
using cardtest::hexList;
using namespace m4test;

namespace {

using StringMap = ACryptoCard::StringMap;

// The locations below are compared as whole strings with those in the error entries, so a change
// to a signature text in the profile has to be repeated here.
const std::string kEFCertSig = loc("readEFCert(map<string,string> &certMap)");
const std::string kFlagSig =
    loc("evaluateCertTransactionFlag(string &certFile, string &signFile, int &signObject)");
const std::string kCAKeySig = loc("readCAKey(string &caMod,string &caExp,string &caKeyVersion)");
const std::string kUpdateCAKeySig = loc("updateCAKey(map<string,string> caKeyMap)");

// Gives the fixture card another content for file 4001, the transaction flag. The search text
// repeats the fixture's line including its access condition, so the two have to be kept in step.
// With "00 01" the text stays as it is.
std::string flagText(const std::string& flag) {
    return withReplaced(fixtureText(kM4_3Text), "ef 3F00/4000/4001 update=code4 : 00 01",
                        "ef 3F00/4000/4001 update=code4 : " + flag);
}

// The commands expected for reading a whole file: one select, then reads of at most 252 bytes with
// a two-byte offset. For 2072 bytes there are eight full reads up to offset 2016 and one of 56, so
// ten commands; for 792 bytes there are three full reads and one of 36, so five.
std::vector<std::string> readCommands(const std::string& file, int bytes) {
    std::vector<std::string> out;
    for (int at = 0; at < bytes; at += 252)
        out.push_back("00B0" + intToHexPadded(at, 2) +
                      intToHexPadded(std::min(252, bytes - at), 1));
    out.insert(out.begin(), "00A4000002" + file);
    return out;
}

// The fixture's record of a certificate file, parsed here rather than by the profile.
std::string storedElement(Bench<>& b, const std::string& file, int tag) {
    const std::string body = b.file("3F00/4000/" + file);
    std::size_t at = 0;
    // Each element has a one-byte tag and a two-byte length, six characters in all, and the length
    // counts bytes. In 01000434303032 the length is 4, so the value takes 8 characters and the
    // next element starts at 14. Zero filling reads as elements of length 0 and is passed over in
    // steps of six.
    while (at + 6 <= body.size()) {
        const int t = std::stoi(body.substr(at, 2), nullptr, 16);
        const std::size_t length = std::stoul(body.substr(at + 2, 4), nullptr, 16);
        if (t == tag)
            return body.substr(at + 6, 2 * length);
        at += 6 + 2 * length;
    }
    return "";
}

// Opens write access and makes DF 4000 current, as a caller of the writers does.
void prepareWriting(Bench<>& b) {
    ASSERT_EQ(b.profile.accessWriteUser(), 1) << b.dump();
    ASSERT_EQ(b.profile.select("4000", 0, 0), 1);
    b.clearLog();
}

TEST(M4Cert, ReadEFCertFollowsTheFlag) {
    struct Row {
        const char* name;
        std::string flag;
        std::string file;
        std::string keyFile;
        std::string caVersion;
        std::string caFile;
        std::string serialNr;
    } rows[] = {{"0001", "00 01", "4012", "4002", "1", "4014", "000123"},
                {"0002", "00 02", "4013", "4003", "2", "4015", "000456"}};
    // Each row has its own card, so neither the log nor the selected file carries over. Flag 0001
    // leads to files 4012, 4002 and 4014, flag 0002 to 4013, 4003 and 4015.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b(flagText(row.flag));
        StringMap record;
        ASSERT_EQ(b.profile.readEFCert(record), 1) << b.dump();
        std::vector<std::string> expected = hexList({"00 A4 00 00 02 3F 00", "00 A4 00 00 02 40 00",
                                                     "00 A4 02 00 02 40 01", "00 B0 00 00 02"});
        for (const std::string& c : readCommands(row.file, 2072))
            expected.push_back(c);
        EXPECT_EQ(b.sent(), expected);
        // Four commands find and read the flag, one selects the certificate file and nine read its
        // 2072 bytes.
        EXPECT_EQ(b.sent().size(), 14u);
        // Tags 02 and 03, the certificate and its string, stay as hex digits. The other values are
        // stored as characters and come back as text, so the bytes 34303032 become "4002".
        EXPECT_EQ(record, (StringMap{{"01", row.keyFile},
                                     {"02", storedElement(b, row.file, 2)},
                                     {"03", storedElement(b, row.file, 3)},
                                     {"04", "ALM_GPK8000_V5"},
                                     {"05", row.caVersion},
                                     {"06", row.caFile}}));
        // The two files hold different serial numbers, so this also shows that the serial number
        // is read through the flag and not from a fixed file.
        std::string serial;
        EXPECT_EQ(b.profile.readCertSerialNo(serial), 1);
        EXPECT_EQ(serial, row.serialNr);
    }
}

TEST(M4Cert, ReadEFCertFailures) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<Entry> lastTwo;
    } rows[] = {
        {"flag never written",
         flagText("00 00"),
         {{kFlagSig, 30, "TransactionFlag invalid", "flag:0000"},
          {kEFCertSig, 15, "Call to method evaluateCertTransactionFlag failed", ""}}},
        {"flag 0003",
         flagText("00 03"),
         {{kFlagSig, 30, "TransactionFlag invalid", "flag:0003"},
          {kEFCertSig, 15, "Call to method evaluateCertTransactionFlag failed", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b(row.text);
        StringMap record{{"x", "lost"}};
        EXPECT_EQ(b.profile.readEFCert(record), 0);
        EXPECT_TRUE(record.empty());
        // The complete error list is compared, so the two entries are the only ones: first the
        // check of the flag, then the method that called it. The record given by the caller has
        // been emptied by then.
        EXPECT_EQ(b.errors(), row.lastTwo);
    }
    // A record without tag 05.
    Bench<> b;
    // The elements are 01 "4002", 02 with two bytes, 03 empty, 04 "A" and 06 "4014", followed by
    // the end marker 00, which makes 27 bytes. Only 05 is missing; the empty 03 is no obstacle to
    // parsing. Zeros fill the file up to its 2072 bytes.
    const std::string noTag05 = "010004343030320200020102030000040001410600043430313400";
    b.setFile("3F00/4000/4012", noTag05 + std::string(2 * 2072 - noTag05.size(), '0'));
    StringMap record;
    EXPECT_EQ(b.profile.readEFCert(record), 0);
    EXPECT_EQ(b.errors().back(),
              (Entry{kEFCertSig, 30, "Analysing Data in EF Cert failed", "fid: 4012"}));
}

TEST(M4Cert, ReadCertificateAndItsForms) {
    Bench<> b;
    // One foreign key and one key that the method sets itself: the first must survive a successful
    // call, the second must be overwritten.
    StringMap cert{{"x", "kept"}, {"cert", "old"}};
    ASSERT_EQ(b.profile.readCertificate(cert), 1) << b.dump();
    EXPECT_EQ(b.sent().size(), 16u);
    // Seven keys from the card and the caller's own x.
    EXPECT_EQ(cert.size(), 8u);
    EXPECT_EQ(cert["x"], "kept");
    EXPECT_EQ(cert["currentSignFile"], "4002");
    EXPECT_EQ(cert["currentSignObject"], "4002");
    EXPECT_EQ(cert["cert"], storedElement(b, "4012", 2));
    EXPECT_EQ(cert["certString"], storedElement(b, "4012", 3));
    EXPECT_EQ(cert["certType"], "ALM_GPK8000_V5");
    EXPECT_EQ(cert["caKeyVersion"], "1");
    EXPECT_EQ(cert["currentCAKeyFile"], "4014");

    // The shorter methods have to agree with the full record, so they are compared with what
    // readCertificate returned and not with constants.
    std::string der, version;
    EXPECT_EQ(b.profile.readCert(der, version), 1);
    EXPECT_EQ(der, cert["cert"]);
    EXPECT_EQ(version, "ALM_GPK8000_V5");

    // The rebuilt string takes the holder from the identity file and everything else from
    // the stored string and the defaults, which is how the fixture's string was made.
    std::string rebuilt;
    EXPECT_EQ(b.profile.readCertString(rebuilt), 1) << b.dump();
    EXPECT_EQ(rebuilt, cert["certString"]);

    // The card answers 6A82, file not found in ISO 7816-4, to the select of the MF. On failure the
    // map is emptied completely, the caller's x included, whereas success merges into it.
    b.device.faults().answerStatusWord(1, 0x6A82);
    EXPECT_EQ(b.profile.readCertificate(cert), 0);
    EXPECT_TRUE(cert.empty());
    EXPECT_EQ(b.errors().back(), (Entry{loc("readCertificate(map<string,string> &certMap)"), 1,
                                        "Call to method select (MF) failed", ""}));
}

TEST(M4Cert, CertStringWithoutReadAccess) {
    Bench<> b;
    // Without this key the identity file cannot be read, and readCertString needs it for the
    // holder. The stale text must not be left in the result.
    b.profile.keys().erase(6);
    std::string certString = "stale";
    EXPECT_EQ(b.profile.readCertString(certString), 0);
    EXPECT_EQ(certString, "");
    EXPECT_EQ(b.errors().back(),
              (Entry{loc("readCertString(string& certString)"), 16, "read id failed", ""}));
    // The serial number comes from the certificate file alone, so it can still be read after the
    // failure above.
    std::string serial;
    EXPECT_EQ(b.profile.readCertSerialNo(serial), 1);
    EXPECT_EQ(serial, "000123");
}

TEST(M4Cert, UpdateEFCertWritesBackWhatWasRead) {
    Bench<> b;
    const std::string before = b.file("3F00/4000/4012");
    StringMap record;
    ASSERT_EQ(b.profile.readEFCert(record), 1);
    // The copy is there to show that updateEFCert does not alter the map passed to it.
    const StringMap given = record;
    prepareWriting(b);
    ASSERT_EQ(b.profile.updateEFCert("4012", record), 1) << b.dump();
    EXPECT_EQ(record, given);
    EXPECT_EQ(b.file("3F00/4000/4012"), before);
    const auto sent = b.sent();
    EXPECT_EQ(sent.front(), "00A40000024012");
    // Pieces of 240 bytes from the start, the end marker included.
    std::size_t recordBytes = 0;
    // Each element takes three bytes of header. Tags 02 and 03 are held as hex, two characters per
    // byte, and the rest as text, one character per byte.
    for (const auto& [tag, value] : record)
        recordBytes += 3 + (tag == "02" || tag == "03" ? value.size() / 2 : value.size());
    // One select plus the number of pieces, rounded up: the added 1 is the end marker, and adding
    // 239 before dividing by 240 counts a partly filled last piece. 240 is F0, so the second piece
    // starts at offset 00F0.
    EXPECT_EQ(sent.size(), 1 + (recordBytes + 1 + 239) / 240);
    EXPECT_EQ(sent[1].substr(0, 10), "00D60000F0");
    EXPECT_EQ(sent[2].substr(0, 10), "00D600F0F0");
}

TEST(M4Cert, UpdateEFCertChecksBeforeWriting) {
    // A complete record that the rows below damage in one respect each, so that each error number
    // can be put down to that one change.
    const StringMap full{{"01", "4002"}, {"02", "3082"}, {"03", "9073"},
                         {"04", "T"},    {"05", "1"},    {"06", "4014"}};
    auto without = [&](std::initializer_list<const char*> tags) {
        StringMap m = full;
        for (const char* t : tags)
            m.erase(t);
        return m;
    };
    // Replaces the value of an existing key or adds a new one. "cert" is such an addition: it is
    // no two-character tag and makes the record invalid.
    auto with = [&](const char* key, const char* value) {
        StringMap m = full;
        m[key] = value;
        return m;
    };
    struct Row {
        const char* name;
        StringMap map;
        int errorNo;
    } rows[] = {
        {"no 05 nor 06", without({"05", "06"}), 26},
        {"no 01", without({"01"}), 20},
        {"no 03", without({"03"}), 40},
        {"a key of another length", with("cert", "00"), 40},
        {"odd hex in 02", with("02", "308"), 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b;
        EXPECT_EQ(b.profile.updateEFCert("4012", row.map), 0);
        // No write access is opened here, since these checks come before the first command; not
        // even the file may be selected.
        EXPECT_TRUE(b.sent().empty());
        EXPECT_EQ(b.errors().back().errorNo, row.errorNo);
        EXPECT_EQ(b.errors().back().location, "apxccm4_3v4:");
    }
}

TEST(M4Cert, UpdateEFCertAtTheFileSize) {
    // 01..06 take 3 bytes of header each; the certificate fills the rest up to `total`.
    auto recordOf = [](std::size_t total) {
        // Six headers and the values of 01, 03, 04, 05 and 06 come to 29 bytes, so for 2072 the
        // certificate gets 2043. Key 07 is left out of the sum: the size reported below for 2073
        // shows that the writer does not count it either.
        const std::size_t fixed = 6 * 3 + 4 + 1 + 1 + 1 + 4;
        return StringMap{{"01", "4002"}, {"02", std::string(2 * (total - fixed), 'A')},
                         {"03", "90"},   {"04", "T"},
                         {"05", "1"},    {"06", "4014"},
                         {"07", "0102"}};
    };
    {
        Bench<> b;
        prepareWriting(b);
        // A record that fills the file to the last byte is accepted although no room is left for
        // an end marker. 2072 bytes in pieces of 240 need nine updates after the select.
        ASSERT_EQ(b.profile.updateEFCert("4013", recordOf(2072)), 1) << b.dump();
        EXPECT_EQ(b.sent().size(), 1u + 9u);
        const std::string body = b.file("3F00/4000/4013");
        EXPECT_EQ(body.substr(0, 14), "01000434303032");
        EXPECT_EQ(body.size(), 2u * 2072);
        EXPECT_EQ(body.find("0702"), std::string::npos);
    }
    {
        Bench<> b;
        prepareWriting(b);
        const std::string before = b.file("3F00/4000/4013");
        // One byte more is refused. The size is checked after the file has been selected but
        // before the first update, so the log holds the select alone and the old content is
        // intact.
        EXPECT_EQ(b.profile.updateEFCert("4013", recordOf(2073)), 0);
        EXPECT_EQ(b.sent(), hexList({"00 A4 00 00 02 40 13"}));
        EXPECT_EQ(b.errors().back().errorNo, 60);
        EXPECT_EQ(b.errors().back().desc, "Size(given data):2073");
        EXPECT_EQ(b.file("3F00/4000/4013"), before);
    }
}

TEST(M4Cert, FlagSwitch) {
    Bench<> b;
    prepareWriting(b);
    // 4014 is an existing file but holds a CA key, and the empty name is no file at all. Both are
    // turned down before a command is sent.
    EXPECT_EQ(b.profile.updateEFCertTransactionFlag("4014"), 0);
    EXPECT_EQ(b.profile.updateEFCertTransactionFlag(""), 0);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(
        b.errors().back(),
        (Entry{loc("updateEFCertTransactionFlag(string currentCertFid)"), 10,
               "Param Error: currentCertFid must be 4012 or 4013 for this type of card", ""}));
    // The flag is the number of the current set as two bytes, so certificate file 4013 becomes
    // 0002.
    ASSERT_EQ(b.profile.updateEFCertTransactionFlag("4013"), 1) << b.dump();
    EXPECT_EQ(b.sent(), hexList({"00 A4 00 00 02 40 01", "00 D6 00 00 02 00 02"}));
    EXPECT_EQ(b.file("3F00/4000/4001"), "0002");

    StringMap record;
    // After the switch the readers must follow the new flag without a new profile object: the
    // certificate record names key file 4003, and the CA key comes from 4015.
    ASSERT_EQ(b.profile.readEFCert(record), 1);
    EXPECT_EQ(record["01"], "4003");
    std::string mod, exp;
    ASSERT_EQ(b.profile.readCAKey(mod, exp), 1);
    EXPECT_EQ(mod, storedElement(b, "4015", 2));
}

TEST(M4CAKey, ReadsTheKeyOfTheCurrentSet) {
    struct Row {
        const char* name;
        std::string flag;
        std::string file;
        std::string version;
    } rows[] = {{"0001", "00 01", "4014", "1"}, {"0002", "00 02", "4015", "2"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b(flagText(row.flag));
        std::string mod, exp, version;
        ASSERT_EQ(b.profile.readCAKey(mod, exp, version), 1) << b.dump();
        // The flag is found by the same path as for the certificate, but DF 4000 is selected with
        // P1 01 here and with 00 there. Four commands for the flag and five for the 792 bytes of
        // the key file give the nine below.
        std::vector<std::string> expected = hexList({"00 A4 00 00 02 3F 00", "00 A4 01 00 02 40 00",
                                                     "00 A4 02 00 02 40 01", "00 B0 00 00 02"});
        for (const std::string& c : readCommands(row.file, 792))
            expected.push_back(c);
        expected[4].replace(4, 2, "02"); // the CA-key file is selected as an EF
        EXPECT_EQ(b.sent(), expected);
        EXPECT_EQ(b.sent().size(), 9u);
        EXPECT_EQ(mod, storedElement(b, row.file, 2));
        // 256 hex digits are 128 bytes, a modulus of 1024 bits. Modulus and exponent are returned
        // as hex, the version as text.
        EXPECT_EQ(mod.size(), 256u);
        EXPECT_EQ(exp, "010001");
        EXPECT_EQ(version, row.version);
    }
}

TEST(M4CAKey, RecordWithoutExponent) {
    Bench<> b;
    // Version "1" and a four-byte modulus take 11 bytes, then zeros fill the file and tag 03 is
    // missing. Although the modulus is there, both results come back empty, so a caller does not
    // get half a key.
    b.setFile("3F00/4000/4014", "0100013102000401020304" + std::string(2 * (792 - 11), '0'));
    std::string mod = "x", exp = "y";
    EXPECT_EQ(b.profile.readCAKey(mod, exp), 0);
    EXPECT_EQ(mod + exp, "");
    // The call without a version passes through the overload with three parameters, so each of the
    // two adds an entry, the inner one first.
    EXPECT_EQ(b.errors(), (std::vector<Entry>{
                              {kCAKeySig, 30, "Call to method tlvStructToMap failed.", "EF 4014"},
                              {loc("readCAKey(string &caMod,string &caExp)"), 10,
                               "Call to method readCAKey(caMod,caExp,keyVersion) failed", ""}}));
}

TEST(M4CAKey, UpdateAtTheFileSize) {
    // Version "1", a 3-byte exponent and a modulus that brings the record to `total` bytes.
    auto keyOf = [](std::size_t total) {
        // The 13 bytes are three headers of three bytes, one byte of version and three of
        // exponent. For 792 the modulus therefore has 779 bytes.
        return StringMap{{"01", "1"}, {"02", std::string(2 * (total - 13), 'C')}, {"03", "010001"}};
    };
    {
        Bench<> b;
        prepareWriting(b);
        // The record is small enough to fit, so the file is the one reason for the refusal: 4012
        // is a certificate file. This is decided before anything is sent.
        EXPECT_EQ(b.profile.updateCAKey("4012", keyOf(100)), 0);
        EXPECT_TRUE(b.sent().empty());
        EXPECT_EQ(b.errors().back(), (Entry{kUpdateCAKeySig, 10,
                                            "Param Error: fid must be 4014 or 4015", "fid: 4012"}));
    }
    {
        Bench<> b;
        prepareWriting(b);
        ASSERT_EQ(b.profile.updateCAKey("4015", keyOf(792)), 1) << b.dump();
        // The record starts with 01, length 0001 and the character 1 as 31, then tag 02 and the
        // high byte of its length, since 779 is 030B. The 792 bytes go out in four pieces after
        // the select.
        EXPECT_EQ(b.file("3F00/4000/4015").substr(0, 12), "010001310203");
        EXPECT_EQ(b.sent().size(), 1u + 4u);
    }
    {
        Bench<> b;
        prepareWriting(b);
        const std::string before = b.file("3F00/4000/4015");
        // As with the certificate, the limit is checked between the select and the first update,
        // so a record that is one byte too long leaves the old key in place.
        EXPECT_EQ(b.profile.updateCAKey("4015", keyOf(793)), 0);
        EXPECT_EQ(b.sent(), hexList({"00 A4 02 00 02 40 15"}));
        EXPECT_EQ(b.errors().back().errorNo, 60);
        EXPECT_EQ(b.errors().back().desc, "Size(given data):793");
        EXPECT_EQ(b.file("3F00/4000/4015"), before);
    }
    {
        // A short record ends with 00; what lay behind it stays and is not read.
        Bench<> b;
        prepareWriting(b);
        const std::string mod = std::string(256, 'D');
        // The record of 138 bytes is far shorter than the file. The default fixture has flag 0001,
        // so readCAKey below reads this same file 4014, starting again from the MF.
        ASSERT_EQ(b.profile.updateCAKey("4014", {{"01", "7"}, {"02", mod}, {"03", "03"}}), 1);
        std::string readMod, readExp, version;
        ASSERT_EQ(b.profile.readCAKey(readMod, readExp, version), 1) << b.dump();
        EXPECT_EQ(readMod, mod);
        EXPECT_EQ(readExp, "03");
        EXPECT_EQ(version, "7");
    }
}

} // namespace
