// The update library's build of the base sources writes trace lines; results stay the same.
#include "pxtoolbox.h"
#include "tpxerror.h"

#include <gtest/gtest.h>

#include <functional>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A trace line names the source file and then a number in parentheses. The searches leave that
// number out, so they do not depend on it. The record is added before the capture starts, which
// keeps that call out of the text examined.
TEST(UpdkitTrace, ErrorListTracesClearAndDump) {
    TPXError list;
    list.setLastError("L", 1, "M", "D");
    std::string dump;
    CaptureStdout();
    // With clearAfter 1 the dump also empties the list, which is why a trace of clear() is
    // expected beside its own.
    list.getErrorDump(dump, 1, "\n");
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find(".\\src\\tpxerror.cpp("), std::string::npos) << out;
    EXPECT_NE(out.find("): *** TPXError::getErrorDump ***\n"), std::string::npos) << out;
    EXPECT_NE(out.find("): *** TPXError::clear() ***\n"), std::string::npos) << out;
    EXPECT_EQ(dump, "0.\n  ErrorNo : 1\n  Location: L\n  Message : M\n  Desc.   : D\n");
}

TEST(UpdkitTrace, ToolboxTraces) {
    struct Row {
        const char* name;
        std::string in;
        std::string byte;
        bool leading;
        int result;
        std::string out;
        std::string trace;
    };
    // Trailing 00 is taken off 9000 once, which leaves 90. Blanks do not count in either argument:
    // 00 00 12 00 with the byte 0 0 loses two leading bytes and comes back as 1200. The failing
    // rows return 0 and leave the string as it was.
    const Row rows[] = {
        {"trailing start", "9000", "00", false, 1, "90",
         "Start: deleteTrailingBytes(string &hexString, const string byteToDelete)"},
        {"trailing odd", "900", "00", false, 0, "900",
         "Wrong size: param hexString must have even size of characters (netto)"},
        {"trailing bad byte", "9000", "0", false, 0, "9000",
         "Wrong size: param byteToDelete must have 2 characters"},
        {"leading", "00 00 12 00", "0 0", true, 1, "1200", ""},
        {"leading odd", "000", "00", true, 0, "000",
         "Wrong size: param hexString must have even size of characters (netto)"},
        {"leading bad byte", "0012", "000", true, 0, "0012",
         "Wrong size: param byteToDelete must have 2 characters"},
    };
    for (const Row& r : rows) {
        // The functions edit the string in place, so each row works on a copy.
        std::string s = r.in;
        CaptureStdout();
        int result = r.leading ? deleteLeadingBytes(s, r.byte) : deleteTrailingBytes(s, r.byte);
        std::string out = GetCapturedStdout();
        EXPECT_EQ(result, r.result) << r.name;
        EXPECT_EQ(s, r.out) << r.name;
        // An empty trace stands for no output at all, not for an unchecked one.
        if (r.trace.empty())
            EXPECT_EQ(out, "") << r.name;
        else
            EXPECT_NE(out.find("): " + r.trace + "\n"), std::string::npos) << r.name << out;
    }
}

TEST(UpdkitTrace, TlvFailuresTrace) {
    std::map<std::string, std::string> m;
    std::string tlv;
    struct Row {
        const char* name;
        // Holds the call with its arguments, since the reader and the writer take different ones.
        // The rows share m and tlv by reference, and what ends up in them is not checked.
        std::function<int()> call;
        std::string trace;
    };
    // Each row breaks one rule. 0103AA announces three value bytes but brings one, while 0101AA is
    // well formed and lacks only the tag 02 that the list asks for.
    const Row rows[] = {
        {"odd", [&] { return tlvStructToMap("012", m, {}, 0, 1, 1, 0); },
         "param tlvString has wrong size: must have even nr of characters (netto)"},
        {"strict", [&] { return tlvStructToMap("0103AA", m, {}, 0, 1, 1, 1); },
         "param tlvString holds no valid TLV-Struct"},
        {"tag list", [&] { return tlvStructToMap("0101AA", m, {"02"}, 0, 1, 1, 1); },
         "param tlvString: tag from tagList not found"},
        {"writer tag",
         [&] {
             // One tag byte takes two hex characters, and this tag has one.
             return mapToTLVStruct({{"1", "AA"}}, tlv, {}, 0, 1, 1);
         },
         "param dataMap: tags must be in hex, -> 1 tag min. has wrong nr. of characters or "
         "does not match param numTagBytes"},
        {"writer odd",
         [&] {
             return mapToTLVStruct({{"01", "A"}}, tlv, {}, 0, 1, 1);
         },
         "Param dataMap: Values should be hex, but 1 min. has odd number of characters"},
        {"writer long",
         [&] {
             // 512 hex characters are 256 bytes, one more than a single length byte can state.
             return mapToTLVStruct({{"01", std::string(512, 'A')}}, tlv, {}, 0, 1, 1);
         },
         "Param dataMap: value is longer than param numLenBytes allows"},
        {"writer tag list", [&] { return mapToTLVStruct({}, tlv, {"01"}, 0, 1, 1); },
         "Param tagList/ Param dataMap: a tag from tagList is missing in dataMap"},
    };
    for (const Row& r : rows) {
        CaptureStdout();
        int result = r.call();
        // Ends the capture before the checks, so that their failure reports are not swallowed.
        std::string out = GetCapturedStdout();
        EXPECT_EQ(result, 0) << r.name;
        EXPECT_NE(out.find(".\\src\\pxtoolbox.cpp("), std::string::npos) << r.name << out;
        EXPECT_NE(out.find("): " + r.trace + "\n"), std::string::npos) << r.name << out;
    }
}

} // namespace
