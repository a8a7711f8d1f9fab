/*
 * Checks the conversion between hex strings of tag, length and value elements and maps from tag to
 * value, in both directions, plus the lookup of a single tag. The larger tests walk a table whose
 * rows carry the arguments and the expected output, and the row name is printed when a comparison
 * fails. For the map functions 1 means success and 0 failure, and the table loops compare the
 * output in both cases.
 */
#include "pxtoolbox.h"

#include <gtest/gtest.h>

namespace {

using Map = std::map<std::string, std::string>;

TEST(TlvStructToMap, Reading) {
    struct Row {
        const char* name;
        std::string tlv;
        std::list<std::string> tags;
        int valuesAreHex;
        int strict;
        int numLenBytes;
        int result;
        Map expected;
    };
    // The strict flag decides what a broken tail means. In 0103AABB the length announces three
    // bytes and two follow: strict returns 0, lenient returns 1 and drops the element. An odd
    // number of digits fails even when lenient. Every listed tag must be found, so 01 and 03
    // against 0101AA0101BB give 0 and an empty map although 01 is there.
    const Row rows[] = {
        {"blanks ignored", "01 02 AABB 02 01 CC", {}, 0, 1, 1, 1, {{"01", "AABB"}, {"02", "CC"}}},
        {"padding tag stops", "0102AABB0000", {}, 0, 1, 1, 1, {{"01", "AABB"}}},
        {"short leftover, lenient", "0102AABB00", {}, 0, 0, 1, 1, {{"01", "AABB"}}},
        {"short leftover, strict", "0102AABB00", {}, 0, 1, 1, 0, {}},
        {"value past end, strict", "0103AABB", {}, 0, 1, 1, 0, {}},
        {"value past end, lenient", "0103AABB", {}, 0, 0, 1, 1, {}},
        {"odd length fails lenient too", "0102AAB", {}, 0, 0, 1, 0, {}},
        {"empty, no tags", "", {}, 0, 1, 1, 1, {}},
        {"empty, tag list", "", {"01"}, 0, 1, 1, 0, {}},
        {"first element wins", "0101AA0101BB", {}, 0, 1, 1, 1, {{"01", "AA"}}},
        {"tag list miss empties", "0101AA0101BB", {"01", "03"}, 0, 1, 1, 0, {}},
        {"tag list selects", "0101AA0201BB", {"02"}, 0, 1, 1, 1, {{"02", "BB"}}},
        {"values to bytes", "01 02 41 42", {}, 1, 1, 1, 1, {{"01", "AB"}}},
        {"two length bytes", "9F00021234", {}, 0, 1, 2, 1, {{"9F", "1234"}}},
        {"tag case kept", "a001FF", {}, 0, 1, 1, 1, {{"a0", "FF"}}},
        // A sign in the length field must never move the position backwards.
        {"signed length, strict", "01-1AA0101BB", {}, 0, 1, 1, 0, {}},
        {"signed length, lenient", "0101AA02-1BB", {}, 0, 0, 1, 1, {{"01", "AA"}}},
        {"blank in length field", "01 1AA", {}, 0, 1, 1, 0, {}},
    };
    for (const Row& r : rows) {
        // The reader adds to what the map already holds, so each row needs a new one.
        Map result;
        EXPECT_EQ(tlvStructToMap(r.tlv, result, r.tags, r.valuesAreHex, 1, r.numLenBytes, r.strict),
                  r.result)
            << r.name;
        EXPECT_EQ(result, r.expected) << r.name;
    }
}

TEST(TlvStructToMap, NeverReplacesAndFailureEmptiesEverything) {
    Map result{{"01", "old"}, {"zz", "kept"}};
    EXPECT_EQ(tlvStructToMap("0101AA0201BB", result, {}, 0, 1, 1, 1), 1);
    EXPECT_EQ(result, (Map{{"01", "old"}, {"02", "BB"}, {"zz", "kept"}}));
    // Three bytes are announced and one follows, so the strict call fails and also clears the
    // entries that were there before it.
    EXPECT_EQ(tlvStructToMap("0103AA", result, {}, 0, 1, 1, 1), 0);
    EXPECT_TRUE(result.empty());
}

TEST(MapToTLVStruct, Writing) {
    struct Row {
        const char* name;
        Map data;
        std::list<std::string> tags;
        int toHex;
        int numLenBytes;
        int result;
        std::string expected;
    };
    // 512 digits are 256 bytes, one more than a single length byte can hold; with two length bytes
    // the length is written as 0100.
    const std::string bytes256(512, 'A');
    // Without a tag list the elements follow the map's character order, 0A before 10 before A0. A
    // tag list sets the order itself and may repeat a tag.
    const Row rows[] = {
        {"two length bytes", {{"9F", "1234"}}, {}, 0, 2, 1, "9F00021234"},
        {"one length byte", {{"9F", "1234"}}, {}, 0, 1, 1, "9F021234"},
        {"key order", {{"A0", "01"}, {"0A", "02"}, {"10", ""}}, {}, 0, 1, 1, "0A01021000A00101"},
        {"tag list order and repeats",
         {{"01", "AA"}, {"02", "BB"}},
         {"02", "01", "02"},
         0,
         1,
         1,
         "0201BB0101AA0201BB"},
        {"bytes to hex", {{"01", "AB"}}, {}, 1, 1, 1, "01024142"},
        {"blanks removed", {{"01", "AA BB"}}, {}, 0, 1, 1, "0102AABB"},
        {"one-character tag", {{"1", "AA"}}, {}, 0, 1, 0, ""},
        {"odd value", {{"01", "ABC"}}, {}, 0, 1, 0, ""},
        {"256 bytes, one length byte", {{"01", bytes256}}, {}, 0, 1, 0, ""},
        {"256 bytes, two length bytes", {{"01", bytes256}}, {}, 0, 2, 1, "010100" + bytes256},
        {"tag list names a missing tag", {}, {"01"}, 0, 1, 0, ""},
        {"empty", {}, {}, 0, 1, 1, ""},
    };
    for (const Row& r : rows) {
        // Old text must be gone even after a failure, where the expected output is empty.
        std::string tlv = "stale";
        EXPECT_EQ(mapToTLVStruct(r.data, tlv, r.tags, r.toHex, 1, r.numLenBytes), r.result)
            << r.name;
        EXPECT_EQ(tlv, r.expected) << r.name;
    }
}

TEST(MapToTLVStruct, RoundTripsThroughTheReader) {
    // Covers an empty value and one of 150 bytes, whose length is written as 0096.
    Map data{{"90", "0102"}, {"91", ""}, {"97", std::string(300, 'F')}};
    std::string tlv;
    ASSERT_EQ(mapToTLVStruct(data, tlv, {}, 0, 1, 2), 1);
    Map back;
    ASSERT_EQ(tlvStructToMap(tlv, back, {}, 0, 1, 2, 1), 1);
    EXPECT_EQ(back, data);
}

TEST(FindTLVValue, Lookup) {
    struct Row {
        const char* name;
        std::string tag;
        std::string data;
        std::string expected;
    };
    // An empty result stands for a missing tag, a zero length and damaged data alike, so a caller
    // cannot tell them apart.
    const Row rows[] = {
        {"lower-case tag", "9c", "9A01FF9C021234", "1234"},
        {"missing", "9c", "9A01FF", ""},
        {"first match", "01", "0101AA0101BB", "AA"},
        {"zero length", "02", "0200", ""},
        {"value past end", "9C", "9A01FF9C0512", ""},
        {"length byte missing", "9C", "9A01FF9C", ""},
        {"skip runs past end", "9C", "9AFF01", ""},
        {"empty tag", "", "9A01FF", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(findTLVValue(r.tag, r.data), r.expected) << r.name;
}

} // namespace

namespace {

TEST(MainBuild, WritesNoTraceLines) {
    // Capturing has to start before the calls, which all get malformed input: odd digit counts and
    // a one-character tag.
    testing::internal::CaptureStdout();
    Map m;
    std::string s = "900";
    std::string tlv;
    deleteTrailingBytes(s, "00");
    tlvStructToMap("012", m, {}, 0, 1, 1, 1);
    mapToTLVStruct({{"1", "AA"}}, tlv, {}, 0, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
