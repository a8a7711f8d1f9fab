/*
 * Pins down the results of the general helpers: number and hex conversion, trimming, splitting,
 * map utilities, the hex dump and the change between QString and std::string. The larger tests are
 * tables; in the two conversion tests the helper runs while the table is being built, in the
 * others inside the loop. Helpers that change their argument or fill a container get a prepared
 * variable, often with old content to show whether it is replaced or kept. Printing helpers are
 * checked by capturing stdout around the call.
 */
#include "pxtoolbox.h"

#include <gtest/gtest.h>

#include <climits>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

TEST(PxToolbox, NumberConversions) {
    struct Row {
        const char* name;
        int got;
        int expected;
    };
    // Parsing skips leading blanks, stops at the first character that does not fit and gives 0
    // when no digit was read. Values outside int are clamped, not wrapped: FFFFFFFF is 4294967295
    // and becomes INT_MAX, not -1.
    const Row rows[] = {
        {"stringToInt 12abc", stringToInt("12abc"), 12},
        {"stringToInt empty", stringToInt(""), 0},
        {"stringToInt blanks and sign", stringToInt("  -42x"), -42},
        {"stringToInt no digit", stringToInt("abc"), 0},
        {"stringToInt above int clamps", stringToInt("99999999999999999999999"), INT_MAX},
        {"stringToInt below int clamps", stringToInt("-99999999999999999999999"), INT_MIN},
        {"stringToInt int max", stringToInt("2147483647"), INT_MAX},
        {"stringToInt int min", stringToInt("-2147483648"), INT_MIN},
        {"hexToInt 1F", hexToInt("1F"), 31},
        {"hexToInt 1f", hexToInt("1f"), 31},
        {"hexToInt 0x prefix", hexToInt(" 0x10"), 16},
        {"hexToInt stops at non-digit", hexToInt("9G"), 9},
        {"hexToInt no digit", hexToInt("zz"), 0},
        {"hexToInt beyond 32 bits clamps", hexToInt("FFFFFFFF"), INT_MAX},
        {"hexToInt negative beyond clamps", hexToInt("-FFFFFFFFF"), INT_MIN},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.expected) << r.name;
}

TEST(PxToolbox, TextConversions) {
    struct Row {
        const char* name;
        std::string got;
        std::string expected;
    };
    // Hex output has whole bytes, so 256 becomes 0100, and the second argument of intToHexPadded
    // is a minimum in bytes: 0x12345 with 2 still gives 012345. Odd input is filled with a zero in
    // front, which is why swapByteOrder turns ABC into 0ABC and then BC0A. Strings with a NUL byte
    // are built with an explicit length, since a plain literal would end there.
    const Row rows[] = {
        {"intToString 0", intToString(0), "0"},
        {"intToString -5", intToString(-5), "-5"},
        {"intToHex 0", intToHex(0), "00"},
        {"intToHex 255", intToHex(255), "FF"},
        {"intToHex 256", intToHex(256), "0100"},
        {"intToHex -1", intToHex(-1), "FFFFFFFF"},
        {"intToHexPadded 0,2", intToHexPadded(0, 2), "0000"},
        {"intToHexPadded 1,2", intToHexPadded(1, 2), "0001"},
        {"intToHexPadded never cuts", intToHexPadded(0x1234, 1), "1234"},
        {"intToHexPadded 0x12345,2", intToHexPadded(0x12345, 2), "012345"},
        {"binToHex", binToHex(std::string("\x0a\xff\x00", 3)), "0AFF00"},
        {"binToHex empty", binToHex(""), ""},
        {"hexToBin odd", hexToBin("ABC"), std::string("\x0a\xbc", 2)},
        {"hexToBin lower case", hexToBin("abff"), std::string("\xab\xff", 2)},
        {"hexToBin zz", hexToBin("zz"), std::string("\x00", 1)},
        {"hexToBin 5G", hexToBin("5G"), std::string("\x05", 1)},
        {"hexToBin -1", hexToBin("-1"), std::string("\xff", 1)},
        {"hexToBin empty", hexToBin(""), ""},
        {"swapByteOrder", swapByteOrder("0A0B0C"), "0C0B0A"},
        {"swapByteOrder odd", swapByteOrder("ABC"), "BC0A"},
        {"toUpper", toUpper("abz\xe4Q1"), "ABZ\xe4Q1"},
        {"removeBlanks keeps tabs", removeBlanks(" a\tb c "), "a\tbc"},
        {"reverseString", reverseString("abc"), "cba"},
        {"charToString", charToString("xy"), "xy"},
        {"charToString null", charToString(nullptr), ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.expected) << r.name;
}

TEST(PxToolbox, Strip) {
    struct Row {
        const char* name;
        std::string in;
        std::string expected;
    };
    const Row rows[] = {
        {"white space both ends", " \t abc \r\n", "abc"},
        {"inner kept", " a b ", "a b"},
        {"NUL", std::string("\0ab\0", 4), "ab"},
        {"only white space", " \t\n", ""},
        {"empty", "", ""},
        // Latin-1 letters at either end are data, not white space.
        {"accented last letter", "Ren\xe9", "Ren\xe9"},
        {"leading umlaut", "\xe4rger ", "\xe4rger"},
    };
    for (const Row& r : rows) {
        // The strip call works in place and the rows are const, so it gets a copy.
        std::string s = r.in;
        EXPECT_EQ(strip(s), 1);
        EXPECT_EQ(s, r.expected) << r.name;
    }
}

TEST(PxToolbox, DeleteTrailingBytes) {
    struct Row {
        const char* name;
        std::string in;
        std::string byte;
        int result;
        std::string out;
    };
    // Whole pairs are cut from the end after the blanks are gone: 12 34 00 00 becomes 12340000 and
    // then 1234. In 9000 only the last pair goes, because the remaining 90 is a different byte
    // although it ends in 0. A call that returns 0 leaves the text as it was.
    const Row rows[] = {
        {"blanks removed", "12 34 00 00", "00", 1, "1234"},
        {"one pair kept", "9000", "00", 1, "90"},
        {"all cut", "00", "00", 1, ""},
        {"case-sensitive", "ff", "FF", 1, "ff"},
        {"nothing to cut, blanks go", "12 34", "00", 1, "1234"},
        {"empty", "", "00", 1, ""},
        {"odd length", "123", "00", 0, "123"},
        {"one-character byte", "1200", "0", 0, "1200"},
    };
    for (const Row& r : rows) {
        std::string s = r.in;
        EXPECT_EQ(deleteTrailingBytes(s, r.byte), r.result) << r.name;
        EXPECT_EQ(s, r.out) << r.name;
    }
}

TEST(PxToolbox, Split) {
    struct Row {
        const char* name;
        std::string text;
        std::string sep;
        int maxSplits;
        std::vector<std::string> parts;
    };
    // A positive maxSplits limits the cuts, not the parts, so 2 on a,b,c,d gives three parts with
    // c,d left whole. Zero means no limit and a negative value counts as 1. Empty text still
    // yields one empty part.
    const Row rows[] = {
        {"no limit", "a,b,c", ",", 0, {"a", "b", "c"}},
        {"one cut", "a,b,c", ",", 1, {"a", "b,c"}},
        {"two cuts", "a,b,c,d", ",", 2, {"a", "b", "c,d"}},
        {"negative is one cut", "a,b,c", ",", -4, {"a", "b,c"}},
        {"trailing separator", "a,b,", ",", 0, {"a", "b", ""}},
        {"leading separator", ",a", ",", 0, {"", "a"}},
        {"empty text", "", ",", 0, {""}},
        {"no separator", "abc", ",", 0, {"abc"}},
        {"long separator", "a::b::c", "::", 0, {"a", "b", "c"}},
        {"empty separator", "abc", "", 0, {"abc"}},
    };
    for (const Row& r : rows) {
        // The old entry shows that the result replaces the vector's content and is not appended to
        // it.
        std::vector<std::string> parts{"stale"};
        EXPECT_EQ(split(r.text, r.sep, parts, r.maxSplits), 1);
        EXPECT_EQ(parts, r.parts) << r.name;
    }
}

TEST(PxToolbox, HexDump) {
    CaptureStdout();
    hexDump("abc", 50);
    hexDump("abc", 0);
    EXPECT_EQ(GetCapturedStdout(), "") << "levels 0 and above write nothing";

    // Seventeen bytes force a second row: a row holds 16, and its offset is printed in hex, hence
    // 0010. The last byte is unprintable and shows as .-. in the ascii part.
    std::string data = "0123456789abcdef\x01";
    CaptureStdout();
    hexDump(data, -1);
    std::string out = GetCapturedStdout();
    // Searching instead of comparing the whole output leaves the text before the ascii heading
    // unchecked.
    EXPECT_NE(out.find("): ascii:\n0000 : 0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f  \n"
                       "0010 : .-.\nhex:\n0000 : 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \n"
                       "0010 : 01 \n\n"),
              std::string::npos)
        << out;
}

TEST(PxToolbox, Maps) {
    std::map<std::string, std::string> target{{"KEEP", "1"}};
    // Both A and a map to A. The source map is walked in key order with A before a, so the later
    // value, lower, wins. KEEP shows that the target is not cleared first.
    mapKeysToUpper({{"A", "upper"}, {"a", "lower"}, {"b", "x"}}, target);
    EXPECT_EQ(target,
              (std::map<std::string, std::string>{{"A", "lower"}, {"B", "x"}, {"KEEP", "1"}}));

    EXPECT_EQ(haveSameKeys({{"x", "1"}}, {{"x", "1"}, {"y", "2"}}), 0);
    // Only keys count here; differing values do not matter.
    EXPECT_EQ(haveSameKeys({{"x", "1"}}, {{"x", "2"}}), 1);
    EXPECT_EQ(haveSameKeys({}, {}), 1);
    EXPECT_EQ(haveSameKeys({{"x", ""}}, {{"X", ""}}), 0);

    std::vector<std::string> missing{"stale"};
    // The last argument 1 ignores case, so NAME is satisfied by Name. A key asked for twice is
    // reported twice.
    EXPECT_EQ(getMissingKeys({{"Name", "v"}}, {"NAME", "id", "id"}, missing, 1), 1);
    EXPECT_EQ(missing, (std::vector<std::string>{"id", "id"}));
    // With 0 the case must match, so NAME is now missing. The two id entries from the previous
    // call have to disappear.
    getMissingKeys({{"Name", "v"}}, {"NAME", "Name"}, missing, 0);
    EXPECT_EQ(missing, (std::vector<std::string>{"NAME"}));

    CaptureStdout();
    printMap({{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(GetCapturedStdout(), "a : 1\nb : 2\n");
}

TEST(PxToolbox, QStringConversions) {
    EXPECT_EQ(qstringToString(QString()), "");
    // The two UTF-8 bytes C3 A9 are one character, which becomes the single Latin-1 byte E9.
    EXPECT_EQ(qstringToString(QString::fromUtf8("Ren\xc3\xa9")), "Ren\xe9");
    QString empty = stringToQString("");
    EXPECT_TRUE(empty.isEmpty());
    // Qt tells null and empty strings apart; empty input has to give the empty kind.
    EXPECT_FALSE(empty.isNull());
    // Conversion ends at the first NUL although the string is five bytes long, so binary data does
    // not survive it.
    EXPECT_EQ(stringToQString(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(stringToQString("Ren\xe9"), QString::fromUtf8("Ren\xc3\xa9"));
}

} // namespace
