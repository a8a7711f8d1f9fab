/*
 * Checks the writer and the reader of the certificate string byte by byte. Small helpers build the
 * expected hex text without the class under test: an entry is a tag, then 73 for a single value or
 * 6D for a list, a two-byte length and the content, where a list numbers its values from 01. The
 * tests go from single entries over the whole string and the length limits to refused input, and
 * end by reading a written string back. getCertString prints to stdout, so each test that calls it
 * captures the output first and fetches it afterwards.
 */
#include "tcertdefaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Independent of the code under test: text to upper-case hex, two digits a byte.
std::string hx(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char matters: with a signed char, a byte above 7F would give a negative index into
    // digits.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Gives at least four digits, not at most: above FFFF a fifth would appear, so callers must keep n
// within two bytes.
std::string len4(std::size_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04zX", n);
    return buf;
}

// The length counts bytes of text, not hex digits: 03 with 1024 becomes 03 0004 31303234.
std::string sub(const char* tag, const std::string& text) {
    return std::string(tag) + len4(text.size()) + hx(text);
}

// The body is hex already, so its byte count is half its size.
std::string listEntry(const char* tag, const std::string& body) {
    return std::string(tag) + "6D" + len4(body.size() / 2) + body;
}

TEST(TCertDefaultsWriter, VersionAndSubjectPKInfoEntriesAreByteExact) {
    TCertDefaults defaults;
    std::string entry;
    EXPECT_EQ(defaults.makeCertEntry(defaults.version, "90", entry, 1), 1);
    // Tag 90, 73 for a single value, length 0001 and 35, the character 5.
    EXPECT_EQ(entry, "9073000135");
    EXPECT_EQ(defaults.makeCertListEntry(
                  {defaults.pkAlgo, defaults.pkPadding, defaults.pkKeyLength}, "96", entry, 1),
              1);
    // Each value costs 3 bytes for its sub-tag and length: 3 + 11, 3 + 6 and 3 + 4 make 30, the
    // 001E in the header.
    EXPECT_EQ(entry, "966D001E01000B5253415749544853484131020006504B4353233103000431303234");
}

TEST(TCertDefaultsWriter, AllValuesEmptyStillGiveEightEntries) {
    TCertDefaults d;
    std::string cert;
    CaptureStdout();
    ASSERT_EQ(d.getCertString("", "", "", "", "", "", "", "", cert), 1);
    const std::string out = GetCapturedStdout();

    // Values not given are still written, with length 0000, so the order and the number of entries
    // stay fixed. In entry 95 the sixth value is the comma that joins the empty name and first
    // name.
    const std::string expected =
        "9073000135" + std::string("91730000") +
        listEntry("92", sub("01", "RSAWITHSHA1") + sub("02", "LEADINGZEROES") + sub("03", "1024")) +
        listEntry("93", sub("01", "DE") + sub("02", "HS") + sub("03", "HALDENFELD") +
                            sub("04", "1080") + sub("05", "DEDADEVAZE")) +
        listEntry("94", "010000" + std::string("020000") + sub("03", "GMT+1:00")) +
        listEntry("95", sub("01", "DE") + sub("02", "HALDENFELD") + sub("03", "STUDIERENDER") +
                            "040000" + "050000" + sub("06", ",")) +
        listEntry("96", sub("01", "RSAWITHSHA1") + sub("02", "PKCS#1") + sub("03", "1024")) +
        "976D0006010000020000";
    EXPECT_EQ(cert, expected);
    EXPECT_EQ(out, "Ende von getCertString: " + expected + "\n");
}

TEST(TCertDefaultsWriter, ValuesGoInAsGiven) {
    TCertDefaults d;
    std::string cert;
    CaptureStdout();
    ASSERT_EQ(d.getCertString("0815", "ID4711", "Meier", "Anna Lena", "a1B2 c3D4", "010001",
                              "20240101", "20281231", cert),
              1);
    GetCapturedStdout();
    // A blank in a text value is a byte of it; blanks in hex text are not.
    EXPECT_NE(cert.find(sub("06", "Meier,Anna Lena")), std::string::npos);
    EXPECT_NE(cert.find(sub("04", "ID4711")), std::string::npos);
    // The modulus loses its blank but keeps its mixed case. 3 + 4 and 3 + 3 bytes give the length
    // 000D.
    EXPECT_EQ(cert.substr(cert.size() - 34), "976D000D010004a1B2c3D4020003010001");
}

struct LengthRow {
    const char* name;
    // Length of the encoded value in bytes, whichever form the input has.
    std::size_t bytes;
    // 1 passes text to be converted, 0 passes text that is hex already.
    int convertToHex;
    const char* lengthField; // nullptr: refused
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of LengthRow; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const LengthRow& row, std::ostream* os) {
    *os << row.name;
}

class TCertDefaultsLength : public testing::TestWithParam<LengthRow> {};

TEST_P(TCertDefaultsLength, ValueLengthField) {
    const LengthRow& row = GetParam();
    TCertDefaults d;
    // Hex input needs two digits a byte, and A is valid both as text and as a hex digit.
    const std::string value(row.convertToHex == 1 ? row.bytes : 2 * row.bytes, 'A');
    std::string entry = "stale";
    const int made = d.makeCertEntry(value, "91", entry, row.convertToHex);
    std::string listed = "stale";
    const int listMade = d.makeCertListEntry({value}, "97", listed, row.convertToHex);
    if (row.lengthField == nullptr) {
        EXPECT_EQ(made, 0);
        // A refused value also clears what the caller had in the output.
        EXPECT_EQ(entry, "");
        EXPECT_EQ(listMade, 0);
        EXPECT_EQ(listed, "");
        return;
    }
    ASSERT_EQ(made, 1);
    EXPECT_EQ(entry.substr(0, 8), std::string("9173") + row.lengthField);
    EXPECT_EQ(entry.size(), 8 + 2 * row.bytes);
    // The sub-tag and its length add 3 bytes to the list body. 65535 bytes therefore fit a single
    // entry, but would need 65538 in a list, which must be refused.
    if (row.bytes + 3 <= 0xFFFF) {
        ASSERT_EQ(listMade, 1);
        // Digits 4 to 7 hold the length of the list, 8 and 9 the first sub-tag, 10 to 13 the
        // length of its value.
        EXPECT_EQ(listed.substr(8, 6), std::string("01") + row.lengthField);
        EXPECT_EQ(listed.substr(4, 4), len4(row.bytes + 3));
    } else {
        EXPECT_EQ(listMade, 0) << "list body over 65535 bytes";
    }
}

// The rows sit on both sides of 255, where the upper length byte comes into use, and of 65535,
// where the field is full. Names become part of the test names and may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TCertDefaultsLength,
                         testing::Values(LengthRow{"text255", 255, 1, "00FF"},
                                         LengthRow{"text256", 256, 1, "0100"},
                                         LengthRow{"hex256", 256, 0, "0100"},
                                         LengthRow{"text65535", 65535, 1, "FFFF"},
                                         LengthRow{"textTooLong", 65536, 1, nullptr},
                                         LengthRow{"hexTooLong", 65536, 0, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TCertDefaultsWriter, RefusesWhatItCannotEncode) {
    TCertDefaults d;
    struct Row {
        const char* name;
        std::list<std::string> values;
        const char* tag;
    };
    // Both the value and the tag are checked. The row -1 matters because number parsers such as
    // strtol accept a sign where two hex digits are required.
    const std::vector<Row> rows = {
        {"oddHex", {"ABC"}, "97"},     {"nonHex", {"0G"}, "97"},    {"signInHex", {"-1"}, "97"},
        {"tagTooLong", {"00"}, "970"}, {"tagNotHex", {"00"}, "9Z"},
    };
    for (const Row& row : rows) {
        std::string entry = "stale";
        EXPECT_EQ(d.makeCertListEntry(row.values, row.tag, entry, 0), 0) << row.name;
        EXPECT_EQ(entry, "") << row.name;
        EXPECT_EQ(d.makeCertEntry(row.values.front(), row.tag, entry, 0), 0) << row.name;
        EXPECT_EQ(entry, "") << row.name;
    }
    std::string entry;
    // Sub-tags run from 01 to FF, so 255 values fit and the last one reads FF 0000.
    EXPECT_EQ(d.makeCertListEntry(std::list<std::string>(255, ""), "95", entry, 1), 1);
    EXPECT_EQ(entry.substr(entry.size() - 6), "FF0000");
    EXPECT_EQ(d.makeCertListEntry(std::list<std::string>(256, ""), "95", entry, 1), 0)
        << "a 256th sub-tag does not fit one byte";

    std::string cert = "stale";
    CaptureStdout();
    // The odd modulus ABC spoils only the last entry, yet the whole string must be given up and
    // the output cleared.
    EXPECT_EQ(d.getCertString("1", "2", "3", "4", "ABC", "010001", "5", "6", cert), 0);
    EXPECT_EQ(GetCapturedStdout(), "Error: getCertString can not encode the entry Subject PK\n");
    EXPECT_EQ(cert, "");
}

TEST(TCertDefaultsReader, ReadsBackWhatTheWriterWrote) {
    TCertDefaults d;
    std::string cert;
    CaptureStdout();
    ASSERT_EQ(
        d.getCertString("4711", "ID1", "Name", "First", "c0ffee00", "03", "Since", "Until", cert),
        1);
    std::map<std::string, std::string> m;
    ASSERT_EQ(d.certStringToMap(cert, m), 1);
    // The writer prints its own closing line into the same capture, so the output is searched for
    // an error and not expected to be empty.
    EXPECT_EQ(GetCapturedStdout().find("Error"), std::string::npos);
    // The reader returns these six values only: the ID and the names written above do not appear.
    // version is the writer's default, and the modulus keeps its lower case.
    const std::map<std::string, std::string> expected = {
        {"version", "5"},        {"certSerialNr", "4711"}, {"validSince", "Since"},
        {"validUntil", "Until"}, {"pkMod", "c0ffee00"},    {"pkExp", "03"}};
    EXPECT_EQ(m, expected);
}

} // namespace
