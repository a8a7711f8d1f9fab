/*
 * Exercises TPXError, a list of error records that keeps the newest 51, by filling it and reading
 * it back as last error, as dump and as printed list. lastOf() and dumpOf() wrap two of these
 * reads and prefill the outputs, so that a field left unwritten shows up in a comparison. Printed
 * text is caught between CaptureStdout and GetCapturedStdout, which have to be called as a pair.
 * Further tests cover a list inherited through two virtual bases and one used by six threads at
 * once.
 */
#include "tpxerror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct LastError {
    int result;
    std::string location;
    int errorNo;
    std::string message;
    std::string desc;
};

LastError lastOf(TPXError& list) {
    // The fields start with values an empty list does not answer, so zero and empty strings in
    // them prove that getLastError wrote them.
    LastError e{0, "x", -1, "x", "x"};
    e.result = list.getLastError(e.location, e.errorNo, e.message, e.desc);
    return e;
}

std::string dumpOf(TPXError& list, int clearAfter = 0, const std::string& sep = "\n") {
    // Has to be replaced even when the list is empty, where the dump is expected to be empty as
    // well.
    std::string dump = "stale";
    list.getErrorDump(dump, clearAfter, sep);
    return dump;
}

TEST(TPXError, EmptyListAnswersZeroWithEmptyFields) {
    TPXError list;
    LastError e = lastOf(list);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.location, "");
    EXPECT_EQ(e.errorNo, 0);
    EXPECT_EQ(e.message, "");
    EXPECT_EQ(e.desc, "");
    EXPECT_EQ(dumpOf(list), "");

    CaptureStdout();
    list.printErrorList();
    EXPECT_EQ(GetCapturedStdout(),
              "ErrorList:\nLast Error:\nLocation = \nErrorNo = 0\nMsg = \nDesc = \n");
}

TEST(TPXError, FiftySecondRecordDropsTheOldest) {
    TPXError list;
    // Numbers 0 to 51 make 52 records, one above the cap. Number 0 falls out and the others move
    // up, so position 0 shows ErrorNo 1 and position 50 shows 51.
    for (int i = 0; i <= 51; ++i)
        ASSERT_EQ(list.setLastError("L", i, "M", "D"), 1);
    EXPECT_EQ(lastOf(list).errorNo, 51);
    std::string dump = dumpOf(list, 0, "|");
    EXPECT_EQ(dump.find("0.|  ErrorNo : 1|"), 0u) << dump;
    EXPECT_NE(dump.find("50.|  ErrorNo : 51|"), std::string::npos);
    EXPECT_EQ(dump.find("51."), std::string::npos);
}

TEST(TPXError, DumpFormatAndClearAfter) {
    TPXError list;
    list.setLastError("L", 7, "M", "D");
    EXPECT_EQ(dumpOf(list, 0), "0.\n  ErrorNo : 7\n  Location: L\n  Message : M\n  Desc.   : D\n");
    EXPECT_EQ(lastOf(list).result, 1) << "clearAfter 0 keeps the list";
    // A negative value clears too, and the dump still holds the record, as it is filled before the
    // list is emptied.
    EXPECT_NE(dumpOf(list, -3), "");
    EXPECT_EQ(lastOf(list).result, 0) << "any other clearAfter empties the list";
}

TEST(TPXError, PrintErrorListShowsRecordsAndNewest) {
    TPXError list;
    list.setLastError(".\\src\\x.cpp:f()", 3, "bad", "Returncode:6A82");
    list.setLastError("loc", -2, "worse", "");
    CaptureStdout();
    list.printErrorList();
    EXPECT_EQ(GetCapturedStdout(), "ErrorList:\n"
                                   "0:.\\src\\x.cpp:f():3:bad:Returncode:6A82\n"
                                   "1:loc:-2:worse:\n"
                                   "Last Error:\nLocation = loc\nErrorNo = -2\nMsg = worse\n"
                                   "Desc = \n");
}

TEST(TPXError, SelfTestLeavesRecords49To99) {
    TPXError list;
    int failures = -1;
    CaptureStdout();
    EXPECT_EQ(list.selfTest(failures), 1);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(failures, 0);
    // rfind with position 0 matches only at the start of the output. Of the numbers up to 99 the
    // cap leaves the last 51, so 49 stands at position 0.
    EXPECT_EQ(
        out.rfind("testing setLastError()...\nErrorList:\n0:hier:49:beschreibung49:desc49\n", 0),
        0u);
    EXPECT_NE(out.find("\n50:hier:99:beschreibung99:desc99\nLast Error:\nLocation = hier\n"
                       "ErrorNo = 99\nMsg = beschreibung99\nDesc = desc99\nOK\n"),
              std::string::npos);
    LastError e = lastOf(list);
    EXPECT_EQ(e.errorNo, 99);
}

// Two bases that both derive virtually from the list: the object holds one list.
struct LeftLayer : virtual TPXError {
    void fail() { setLastError("left", 1, "m", "d"); }
};
struct RightLayer : virtual TPXError {
    int newest() {
        std::string l, m, d;
        int no = 0;
        getLastError(l, no, m, d);
        return no;
    }
};
struct BothLayers : LeftLayer, RightLayer {};

// With plain inheritance the object would hold two lists: fail() would write to one, newest()
// would read 0 from the other, and the two addresses would differ.
TEST(TPXError, VirtualBaseGivesOneListPerObject) {
    BothLayers object;
    object.fail();
    EXPECT_EQ(object.newest(), 1);
    TPXError& viaLeft = static_cast<LeftLayer&>(object);
    TPXError& viaRight = static_cast<RightLayer&>(object);
    EXPECT_EQ(&viaLeft, &viaRight);
}

TEST(TPXError, ConcurrentUseKeepsTheCap) {
    TPXError list;
    std::atomic<bool> overCap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&list, &overCap, t] {
            for (int i = 0; i < 2000; ++i) {
                list.setLastError("thread", t * 10000 + i, "m", "d");
                if (i % 50 == 0) {
                    std::string dump;
                    // The condition arrives as 1 or 0, so only thread 0 clears, at i = 0, 500,
                    // 1000 and 1500. After the last clear it adds 499 more records itself, which
                    // fills the list again in whatever order the threads run.
                    list.getErrorDump(dump, t == 0 && i % 500 == 0, "\n");
                    // Positions start at 0, so 51 would head a 52nd record. The line breaks around
                    // it keep the search from matching inside a longer number.
                    if (dump.find("\n51.\n") != std::string::npos)
                        overCap = true;
                }
                if (i % 97 == 0) {
                    std::string l, m, d;
                    int no;
                    list.getLastError(l, no, m, d);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(overCap);
    std::string dump = dumpOf(list, 0);
    EXPECT_NE(dump.find("\n50.\n"), std::string::npos) << "ends full";
    EXPECT_EQ(dump.find("\n51.\n"), std::string::npos);
}

} // namespace
