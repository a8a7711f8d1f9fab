/*
 * Tests TShelf, a store that keeps text and numbers under dotted paths, from single entries and
 * error records to use by several threads. The last argument of each operation says who holds the
 * mutex: 1 lets the operation take it, 0 means that the caller already has it through lock(). Text
 * and number entries follow different rules for missing entries and empty paths, and erasing and
 * listing cover text only.
 */
#include "errorentries.h"
#include "tshelf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {
using Map = std::map<std::string, std::string>;

// One path can hold a text and a number at once; writing or erasing the text leaves the number at
// 42.
TEST(Shelf, TextAndNumberEntriesAreSeparate) {
    TShelf shelf;
    EXPECT_EQ(shelf.setEntry("config.smartcard.ReaderName", std::string("Reader 0"), 1), 1);
    EXPECT_EQ(shelf.setEntry("config.smartcard.ReaderName", 42, 1), 1);
    std::string text;
    int number = 0;
    EXPECT_EQ(shelf.getEntry("config.smartcard.ReaderName", text, 1), 1);
    EXPECT_EQ(text, "Reader 0");
    EXPECT_EQ(shelf.getEntry("config.smartcard.ReaderName", number, 1), 1);
    EXPECT_EQ(number, 42);

    EXPECT_EQ(shelf.setEntry("config.smartcard.ReaderName", std::string("Reader 1"), 1), 1);
    EXPECT_EQ(shelf.getEntry("config.smartcard.ReaderName", number, 1), 1);
    EXPECT_EQ(number, 42);

    // Erasing touches only text entries.
    EXPECT_EQ(shelf.eraseAll("config", 1), 1);
    EXPECT_EQ(shelf.getEntry("config.smartcard.ReaderName", text, 1), 0);
    EXPECT_EQ(shelf.getEntry("config.smartcard.ReaderName", number, 1), 1);
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(errorEntries(shelf).empty());
}

TEST(Shelf, Failures) {
    struct Row {
        const char* name;
        // Returns the operation's result plus 10 if the output argument is not as expected, so a
        // single comparison with 0 checks both. Lambdas without captures convert to this pointer
        // type.
        int (*call)(TShelf&);
        std::string operation;
        std::string message;
        std::string desc;
    };
    // After a failed read a number keeps its old value, while a text is emptied. All of these
    // failures share the error number 2.
    const Row rows[] = {
        {"number read of an empty path",
         [](TShelf& s) {
             int n = 5;
             return s.getEntry("", n, 1) + (n == 5 ? 0 : 10);
         },
         "getEntry", "path is empty", ""},
        {"text read of an empty path",
         [](TShelf& s) {
             std::string v = "old";
             return s.getEntry("", v, 1) + (v.empty() ? 0 : 10);
         },
         "getEntry", "path is empty", ""},
        {"number write to an empty path", [](TShelf& s) { return s.setEntry("", 1, 1); },
         "setEntry", "path is empty", ""},
        {"erase with an empty path", [](TShelf& s) { return s.eraseAll("", 1); }, "eraseAll",
         "path is empty", ""},
        {"missing number, entry unchanged",
         [](TShelf& s) {
             int n = 5;
             return s.getEntry("a.b", n, 1) + (n == 5 ? 0 : 10);
         },
         "getEntry", "entry not found", "a.b"},
    };
    for (const Row& r : rows) {
        TShelf shelf;
        EXPECT_EQ(r.call(shelf), 0) << r.name;
        const TErrorRecord e = lastError(shelf);
        EXPECT_EQ(e.location, ".\\tshelf.cpp:" + r.operation) << r.name;
        EXPECT_EQ(e.errorNo, 2) << r.name;
        EXPECT_EQ(e.message, r.message) << r.name;
        EXPECT_EQ(e.desc, r.desc) << r.name;
    }
}

// A missing text is an ordinary answer, without a record; a missing number is recorded as "entry
// not found".
TEST(Shelf, MissingTextIsNoError) {
    TShelf shelf;
    std::string value = "old";
    EXPECT_EQ(shelf.getEntry("pin", value, 1), 0);
    EXPECT_EQ(value, "");
    EXPECT_TRUE(errorEntries(shelf).empty());
}

// The prefix is compared as characters, not by path segments: "config" also removes
// "configuration" but not "conf". A prefix that matches nothing, like "configuration.x", still
// returns 1.
TEST(Shelf, EraseAllByPlainPrefix) {
    struct Row {
        const char* prefix;
        std::vector<std::string> left;
    };
    const Row rows[] = {
        {"config.smart", {"conf", "config", "configuration", "other"}},
        {"config", {"conf", "other"}},
        {"configuration.x",
         {"conf", "config", "config.smartcard.ReaderName", "configuration", "other"}},
    };
    for (const Row& r : rows) {
        TShelf shelf;
        for (const char* path :
             {"conf", "config", "config.smartcard.ReaderName", "configuration", "other"})
            shelf.setEntry(path, std::string("v"), 1);
        EXPECT_EQ(shelf.eraseAll(r.prefix, 1), 1) << r.prefix;
        Map all;
        shelf.getAll(all, 1);
        // The map iterates in sorted order, so the expected lists are sorted too.
        std::vector<std::string> left;
        for (const auto& entry : all)
            left.push_back(entry.first);
        EXPECT_EQ(left, r.left) << r.prefix;
    }
}

// The order is by byte value, which puts "B.y" before "b.x". A text may be stored under the empty
// path, unlike a number, and getAll replaces what the map held.
TEST(Shelf, DumpAndGetAllShowTextEntriesOnly) {
    TShelf shelf;
    testing::internal::CaptureStdout();
    shelf.dump(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    shelf.setEntry("b.x", std::string("2"), 1);
    shelf.setEntry("B.y", std::string("1"), 1);
    shelf.setEntry("", std::string("empty path"), 1);
    shelf.setEntry("number", 3, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(shelf.dump(1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "=empty path\nB.y=1\nb.x=2\n");

    Map all{{"stale", "1"}};
    EXPECT_EQ(shelf.getAll(all, 1), 1);
    EXPECT_EQ(all, (Map{{"", "empty path"}, {"B.y", "1"}, {"b.x", "2"}}));

    // A PIN is shown by its length only, wherever the entry sits and however it is spelt.
    TShelf secrets;
    // The end of the path decides, in any case: "card.userPIN" is masked, while "pinned" only
    // starts with the word and is shown.
    secrets.setEntry("pin", std::string("123456"), 1);
    secrets.setEntry("card.userPIN", std::string("9876"), 1);
    secrets.setEntry("pinned", std::string("visible"), 1);
    testing::internal::CaptureStdout();
    secrets.dump(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "card.userPIN=<4 characters>\npin=<6 characters>\npinned=visible\n");
    // Stored under the empty path, but not readable by it.
    std::string value;
    EXPECT_EQ(shelf.getEntry("", value, 1), 0);
}

// Callers that hold the mutex through lock() pass 0; the mutex is not recursive, so an
// operation that took it anyway would never return.
TEST(Shelf, ReadModifyWriteUnderLockFromManyThreads) {
    TShelf shelf;
    // Has to exist before the threads start, since reading a missing number would leave an error
    // record and fail the last check.
    shelf.setEntry("counter", 0, 1);
    constexpr int threads = 8;
    constexpr int rounds = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&shelf, t] {
            const std::string own = "thread." + std::to_string(t);
            for (int i = 0; i < rounds; ++i) {
                // The mutex is held across the read and the write. With a separate lock for each,
                // two threads could read the same number and one increment would be lost, leaving
                // less than 8 * 2000 = 16000.
                shelf.lock();
                int n = 0;
                shelf.getEntry("counter", n, 0);
                shelf.setEntry("counter", n + 1, 0);
                shelf.unlock();

                // These calls take the mutex themselves and must therefore come after unlock().
                // The thread numbers stay at one digit, so no thread's prefix covers another's;
                // "thread.1" would also match "thread.10".
                shelf.setEntry(own + ".value", std::to_string(i), 1);
                std::string back;
                shelf.getEntry(own + ".value", back, 1);
                Map all;
                shelf.getAll(all, 1);
                if (i % 100 == 0)
                    shelf.eraseAll(own, 1);
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    int total = 0;
    EXPECT_EQ(shelf.getEntry("counter", total, 1), 1);
    EXPECT_EQ(total, threads * rounds);
    EXPECT_TRUE(errorEntries(shelf).empty());
}

TEST(Shelf, FlagZeroKeepsTheCallersLock) {
    TShelf shelf;
    shelf.lock();
    std::string value;
    // An operation with flag 0 must not release the mutex either; if this one did, the other
    // thread could write during the pause.
    shelf.getEntry("a", value, 0);
    shelf.setEntry("a", std::string("mine"), 0);
    std::atomic<bool> written{false};
    std::thread other([&] {
        shelf.setEntry("a", std::string("theirs"), 1);
        written = true;
    });
    // Gives the other thread time to reach the mutex. If it starts late the check still passes, so
    // a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    EXPECT_EQ(shelf.getEntry("a", value, 0), 1);
    EXPECT_EQ(value, "mine");
    // Must come before join(), as the other thread waits for this mutex and would never end.
    shelf.unlock();
    other.join();
    EXPECT_EQ(shelf.getEntry("a", value, 1), 1);
    EXPECT_EQ(value, "theirs");
}
} // namespace
