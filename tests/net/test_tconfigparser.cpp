/*
 * Checks the configuration parser from both sides: the sections and pairs it holds, and the error
 * records it leaves behind. File cases work in a temporary folder made anew for each test, write
 * their input byte for byte and compare the bytes that come out; the other cases build sections in
 * memory. Contents are compared as a map of sections, rebuilt from the parser's flat list of
 * dotted names. Error records pile up in the parser across calls, so a test that counts them
 * starts from a parser without any, and the others look at the last one.
 */
#include "errorentries.h"
#include "tconfigparser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using Section = std::map<std::string, std::string>;
using Content = std::map<std::string, Section>;
// Start of the location in the parser's error records; the tests append the method's name. The
// backslashes are part of the recorded text on every platform.
const std::string kLocation = ".\\src\\tconfigparser.cpp:";

// Rebuilds the sections from getAllValues(), so that a whole parser can be compared with one
// literal. The empty prefix makes each name start with a dot.
Content contentOf(TConfigParser& parser) {
    Section flat;
    parser.getAllValues("", flat);
    Content content;
    // Names of the form ".section.key"; the tests use no dots inside section names.
    for (const auto& [name, value] : flat) {
        // The search starts at 1 to pass the leading dot. ".A.k" has its second dot at 2 and gives
        // "A" and "k"; "..k" has it at 1 and gives the empty section name and "k". Dots in a key
        // do no harm, since the first one found ends the section name.
        const std::size_t dot = name.find('.', 1);
        content[name.substr(1, dot - 1)][name.substr(dot + 1)] = value;
    }
    return content;
}

class ConfigFiles : public testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the folder's final name
        // over the X's.
        char pattern[] = "/tmp/configparser-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, const std::string& content) const {
        const std::string path = (dir / name).string();
        // Binary mode keeps "\r\n" and Latin-1 bytes as given. The temporary stream is closed at
        // the end of this statement, so the content is on file before the parser opens it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Gives the file's bytes unchanged. An absent file reads as "", just like an empty one, so a
    // test that tells them apart has to ask for the file's existence.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
};

TEST_F(ConfigFiles, ReadLines) {
    struct Row {
        const char* name;
        std::string text;
        int removeQuotes;
        Content content;
    };
    // Rules worth knowing before changing a row: "[]" and pairs before the first header share the
    // section with the empty name; "#" starts a comment even after blanks; a line of one character
    // is skipped, while the two characters "xy" are an invalid line in
    // InvalidLineStopsAndKeepsEarlierPairs; quotes go only as a pair around the value, so "\"open"
    // keeps its own.
    const Row rows[] = {
        {"sections and pairs",
         "[A]\nk=v\n[B]\nx = y z \n",
         0,
         {{"A", {{"k", "v"}}}, {"B", {{"x", "y z"}}}}},
        {"pairs before the first header",
         "k=v\n[A]\nx=1\n",
         0,
         {{"", {{"k", "v"}}}, {"A", {{"x", "1"}}}}},
        {"cut at the first equals sign",
         "[A]\na=b=c\n=x\nkey=\n",
         0,
         {{"A", {{"", "x"}, {"a", "b=c"}, {"key", ""}}}}},
        {"comments and short lines skipped",
         "  # note\nx\n\n[A]\n#k=v\nk=v\n",
         0,
         {{"A", {{"k", "v"}}}}},
        {"header trimmed, empty header",
         "[ Name ]\na=1\n[]\nb=2\n",
         0,
         {{"", {{"b", "2"}}}, {"Name", {{"a", "1"}}}}},
        {"header without pairs leaves no section", "[Empty]\n[A]\nk=v\n", 0, {{"A", {{"k", "v"}}}}},
        {"repeated header collects, later key wins",
         "[A]\nk=1\nj=2\n[B]\nz=0\n[A]\nk=3\n",
         0,
         {{"A", {{"j", "2"}, {"k", "3"}}}, {"B", {{"z", "0"}}}}},
        {"CRLF lines", "[A]\r\nk=v\r\n", 0, {{"A", {{"k", "v"}}}}},
        {"last line without line end", "[A]\nk=v", 0, {{"A", {{"k", "v"}}}}},
        {"quotes removed",
         "[A]\na=\" x y \"\nb=\"\"\nc=\"open\nd=x\"\n",
         1,
         {{"A", {{"a", " x y "}, {"b", ""}, {"c", "\"open"}, {"d", "x\""}}}}},
        {"quotes kept", "[A]\na=\"x\"\n", 0, {{"A", {{"a", "\"x\""}}}}},
        {"Latin-1 letter at the end kept",
         "[A]\nname=Ren\xe9\n",
         0,
         {{"A", {{"name", "Ren\xe9"}}}}},
        {"empty file", "", 0, {}},
    };
    for (const Row& r : rows) {
        TConfigParser parser;
        // A pair from before the read: it must be gone afterwards, since reading replaces the
        // contents and does not add to them.
        parser.newValue("stale", "k", "v", 1);
        EXPECT_EQ(parser.readConfigFile(file("read.cfg", r.text), r.removeQuotes), 1) << r.name;
        EXPECT_EQ(contentOf(parser), r.content) << r.name;
        EXPECT_EQ(parser.isEmpty(), r.content.empty()) << r.name;
    }
}

TEST_F(ConfigFiles, LongLineReadsAsPieces) {
    // A line longer than a piece is read as several lines; here the rest has no "=".
    TConfigParser parser;
    // A piece holds 8190 characters. "k=" takes 2 of them, which leaves 8188 for the value; the
    // other 812 v's arrive as a line of their own, have no "=" and make the read fail with that
    // text as the description.
    const std::string value(9000, 'v');
    EXPECT_EQ(parser.readConfigFile(file("long.cfg", "[A]\nk=" + value + "\n"), 0), 0);
    Section a;
    ASSERT_EQ(parser.getSection("A", a), 1);
    EXPECT_EQ(a["k"], value.substr(0, 8190 - 2));
    EXPECT_EQ(lastError(parser).desc, value.substr(0, 9000 - (8190 - 2)));

    // With "k=" this line has 8002 characters and stays within one piece.
    const std::string fits(8000, 'w');
    EXPECT_EQ(parser.readConfigFile(file("fits.cfg", "k=" + fits + "\n"), 0), 1);
    std::string got;
    // The look-up without the exact argument accepts the empty section name; the one with it
    // refuses that name, as Lookups and LookupEntries show.
    EXPECT_EQ(parser.getValue("", "k", got), 1);
    EXPECT_EQ(got, fits);
}

TEST_F(ConfigFiles, InvalidLineStopsAndKeepsEarlierPairs) {
    TConfigParser parser;
    // The bad line is reported trimmed, as "xy". Reading stops there, so "l=w" after it is not
    // taken in, while "k=v" before it stays.
    EXPECT_EQ(parser.readConfigFile(file("bad.cfg", "[A]\nk=v\n  xy  \nl=w\n"), 0), 0);
    EXPECT_EQ(contentOf(parser), (Content{{"A", {{"k", "v"}}}}));
    const TErrorRecord e = lastError(parser);
    EXPECT_EQ(e.location, kLocation + "readConfigFile");
    EXPECT_EQ(e.errorNo, 2);
    EXPECT_EQ(e.message, "invalid line");
    EXPECT_EQ(e.desc, "xy");
}

TEST_F(ConfigFiles, ReadingLeavesOneEntryPerSection) {
    TConfigParser parser;
    ASSERT_EQ(parser.readConfigFile(file("two.cfg", "[B]\nk=1\nj=2\n[A]\nk=3\n[B]\nx=4\n"), 0), 1);
    // Each new section is looked up before it is made, and the failed look-up is recorded with
    // error number 0 although the read succeeds. The second "[B]" finds its section and adds no
    // entry, hence two entries for three headers.
    const auto entries = errorEntries(parser);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].location, kLocation + "getSection");
    EXPECT_EQ(entries[0].errorNo, 0);
    EXPECT_EQ(entries[0].message, "no such section : B");
    EXPECT_EQ(entries[0].desc, "B");
    EXPECT_EQ(entries[1].message, "no such section : A");
}

TEST_F(ConfigFiles, UnreadableFileClearsAndFails) {
    const std::string absent = (dir / "absent.cfg").string();
    // On Linux a folder can be opened for reading and fails only when it is read, so this case
    // reaches a later check than the missing file does.
    const std::string folder = (dir / "folder.cfg").string();
    fs::create_directory(folder);
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {{"missing file", absent}, {"a folder", folder}};
    for (const Row& r : rows) {
        TConfigParser parser;
        // Gives the failed read something to clear: the old pairs must not survive as if they came
        // from the file.
        parser.newValue("A", "k", "v", 1);
        EXPECT_EQ(parser.readConfigFile(r.path, 1), 0) << r.name;
        EXPECT_TRUE(parser.isEmpty()) << r.name;
        const TErrorRecord e = lastError(parser);
        EXPECT_EQ(e.location, kLocation + "readConfigFile") << r.name;
        EXPECT_EQ(e.errorNo, 1) << r.name;
        EXPECT_EQ(e.message, "can not read config file") << r.name;
        EXPECT_EQ(e.desc, r.path) << r.name;
    }
}

TEST(ConfigParser, Lookups) {
    TConfigParser parser;
    parser.newValue("InternetShortcut", "URL", "https://localhost/", 1);
    // The number is read as far as it goes: the leading blank is passed over and the "x" ends it,
    // giving 8443. "abc" below gives 0.
    parser.newValue("Numbers", "port", " 8443x", 1);
    parser.newValue("Numbers", "none", "abc", 1);
    struct Row {
        const char* name;
        std::string section, key;
        int exact;
        int result;
        std::string value;
    };
    // A failed look-up treats value in two ways: if the section is found but not the key, value is
    // emptied; if the section is missing or its name is empty, value keeps what the caller had in
    // it.
    const Row rows[] = {
        {"exact", "InternetShortcut", "URL", 1, 1, "https://localhost/"},
        {"exact is case-sensitive", "InternetShortcut", "url", 1, 0, ""},
        {"case-blind", "internetshortcut", "Url", 0, 1, "https://localhost/"},
        {"missing section keeps the value", "Other", "URL", 1, 0, "before"},
        {"empty section name", "", "URL", 0, 0, "before"},
    };
    for (const Row& r : rows) {
        std::string value = "before";
        EXPECT_EQ(parser.getValue(r.section, r.key, r.exact, value), r.result) << r.name;
        EXPECT_EQ(value, r.value) << r.name;
    }
    // The case-blind look-up leaves the stored names as they were.
    std::string value;
    EXPECT_EQ(parser.getValue("InternetShortcut", "URL", value), 1);

    int number = -1;
    EXPECT_EQ(parser.getIntValue("Numbers", "port", number), 1);
    EXPECT_EQ(number, 8443);
    // Success means that the key exists, not that its text is a number: "abc" gives 1 and 0. An
    // absent key also sets 0, so only the result tells the two apart.
    EXPECT_EQ(parser.getIntValue("Numbers", "none", number), 1);
    EXPECT_EQ(number, 0);
    number = -1;
    EXPECT_EQ(parser.getIntValue("Numbers", "absent", number), 0);
    EXPECT_EQ(number, 0);
}

TEST(ConfigParser, LookupEntries) {
    struct Row {
        const char* name;
        std::string section, key;
        int exact;
        std::vector<std::pair<std::string, std::string>> entries; // location name, message
    };
    // Entries stand in the order they were recorded: for a missing section getSection() reports
    // first, then getValue(), which called it.
    const Row rows[] = {
        {"missing section",
         "Other",
         "k",
         1,
         {{"getSection", "no such section : Other"}, {"getValue", "can not find section Other"}}},
        {"missing key", "Fruit", "Pear", 1, {{"getValue", "can not find key Pear"}}},
        {"case-blind names the upper-cased key",
         "fruit",
         "pear",
         0,
         {{"getValue", "can not find key PEAR"}}},
        {"empty section", "", "k", 1, {{"getValue", "section name is empty"}}},
    };
    for (const Row& r : rows) {
        TConfigParser parser;
        // newSection() records nothing, whereas newValue() on a missing section would leave an
        // entry and upset the counts below.
        parser.newSection("Fruit", 1);
        std::string value;
        EXPECT_EQ(parser.getValue(r.section, r.key, r.exact, value), 0) << r.name;
        const auto entries = errorEntries(parser);
        // Must hold before the loop, which indexes both lists by the same i.
        ASSERT_EQ(entries.size(), r.entries.size()) << r.name;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].location, kLocation + r.entries[i].first) << r.name;
            EXPECT_EQ(entries[i].message, r.entries[i].second) << r.name;
        }
    }
}

TEST(ConfigParser, CaseBlindCollisionsLetTheLastNameWin) {
    TConfigParser parser;
    parser.newValue("ABC", "j", "from upper", 1);
    parser.newValue("abc", "k", "from lower", 1);
    parser.newValue("abc", "K", "capital", 1);
    std::string value;
    // "abc" sorts after "ABC" and replaces it whole; inside it "k" sorts after "K".
    EXPECT_EQ(parser.getValue("Abc", "K", 0, value), 1);
    EXPECT_EQ(value, "from lower");
    // The two sections are not merged: "j" stood in "ABC", which "abc" has displaced, so the key
    // is not found.
    EXPECT_EQ(parser.getValue("Abc", "J", 0, value), 0);
}

TEST(ConfigParser, Changes) {
    TConfigParser parser;
    EXPECT_EQ(parser.newValue("A", "k", "1", 0), 1);
    // A last argument of 0 refuses an existing name and leaves it as it is; 1 replaces it.
    // newSection() follows the same rule, and there replacing means emptying the section.
    EXPECT_EQ(parser.newValue("A", "k", "2", 0), 0);
    EXPECT_EQ(lastError(parser).message, "there is already a key with that name");
    EXPECT_EQ(lastError(parser).desc, "k");
    EXPECT_EQ(parser.setValue("A", "k", "3", 1), 1);
    EXPECT_EQ(parser.newSection("A", 0), 0);
    EXPECT_EQ(lastError(parser).message, "there is already a section with that name");
    EXPECT_EQ(contentOf(parser), (Content{{"A", {{"k", "3"}}}}));
    EXPECT_EQ(parser.newSection("A", 1), 1);
    // Filled beforehand to show that getSection() replaces the caller's map, even with an empty
    // section.
    Section a{{"stale", "1"}};
    EXPECT_EQ(parser.getSection("A", a), 1);
    EXPECT_TRUE(a.empty());

    parser.newValue("B", "x", "1", 1);
    parser.newValue("B", "y", "2", 1);
    EXPECT_EQ(parser.deleteValue("B", "x"), 1);
    // Deleting what is already absent counts as success for a key and for a section; deleting a
    // key fails only for want of its section.
    EXPECT_EQ(parser.deleteValue("B", "absent"), 1);
    EXPECT_EQ(parser.deleteValue("C", "x"), 0);
    EXPECT_EQ(lastError(parser).message, "no such section");
    EXPECT_EQ(parser.deleteSection("A"), 1);
    EXPECT_EQ(parser.deleteSection("absent"), 1);
    Section all;
    // The prefix comes before the first dot: "cfg" gives "cfg.B.y", where "" would give ".B.y".
    EXPECT_EQ(parser.getAllValues("cfg", all), 1);
    EXPECT_EQ(all, (Section{{"cfg.B.y", "2"}}));

    testing::internal::CaptureStdout();
    parser.newValue("A", "k", "v", 1);
    EXPECT_EQ(parser.dump(), 1);
    // Sections come in name order: "A" is listed first although it was added after "B".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[A]\n   k = v\n[B]\n   y = 2\n");
    EXPECT_EQ(parser.clear(), 1);
    EXPECT_TRUE(parser.isEmpty());
}

TEST(ConfigParser, ErrorDumpClearsTheErrorsNotTheSections) {
    TConfigParser parser;
    parser.newValue("A", "k", "v", 1); // leaves the entry of the missing section
    std::string dump;
    // TConfigParser has a clear() of its own that empties the sections, beside TPXError::clear()
    // for the errors. Dumping with 1 must clear the errors and leave the pairs alone.
    parser.getErrorDump(dump, 1, "\n");
    EXPECT_NE(dump, "");
    EXPECT_TRUE(errorEntries(parser).empty());
    EXPECT_FALSE(parser.isEmpty());
}

TEST_F(ConfigFiles, WriteFormatAndRoundTrip) {
    TConfigParser parser;
    parser.newValue("b", "k", "v w", 1);
    parser.newValue("B", "z", "\"q\"", 1);
    parser.newValue("B", "a", "", 1);
    parser.newSection("empty", 1);
    const std::string name = (dir / "out.cfg").string();
    ASSERT_EQ(parser.writeConfigFile(name), 1);
    const std::string written = read(name);
    // Sections and keys are written in byte order, so "B" precedes "b" whatever the order of
    // insertion. A section without pairs still gets its header, and an empty line closes each
    // section.
    EXPECT_EQ(written, "[B]\na=\nz=\"q\"\n\n[b]\nk=v w\n\n[empty]\n\n");

    // Reading and writing an unchanged file gives the same bytes.
    TConfigParser again;
    // Quotes are kept on reading so that they can be written again. "[empty]" is lost here,
    // because a header without pairs makes no section; that is why the second file differs from
    // the first.
    ASSERT_EQ(again.readConfigFile(name, 0), 1);
    const std::string second = (dir / "again.cfg").string();
    ASSERT_EQ(again.writeConfigFile(second), 1);
    TConfigParser third;
    ASSERT_EQ(third.readConfigFile(second, 0), 1);
    // Writes over the file it was read from, so the earlier bytes land in the backup and can be
    // compared with the new ones.
    ASSERT_EQ(third.writeConfigFile(second), 1);
    EXPECT_EQ(read(second), "[B]\na=\nz=\"q\"\n\n[b]\nk=v w\n\n");
    EXPECT_EQ(read(second + ".bak"), read(second));

    TConfigParser nothing;
    const std::string emptyFile = (dir / "empty.cfg").string();
    ASSERT_EQ(nothing.writeConfigFile(emptyFile), 1);
    EXPECT_EQ(read(emptyFile), "");
}

TEST_F(ConfigFiles, BackupIsMadeOnceAndNeverReplaced) {
    const std::string name = (dir / "kept.cfg").string();
    TConfigParser parser;
    parser.newValue("A", "k", "1", 1);
    ASSERT_EQ(parser.writeConfigFile(name), 1);
    // The first write had no file to save, so there is no backup yet.
    EXPECT_FALSE(fs::exists(name + ".bak"));
    ::chmod(name.c_str(), 0640);

    parser.setValue("A", "k", "2", 1);
    ASSERT_EQ(parser.writeConfigFile(name), 1);
    EXPECT_EQ(read(name + ".bak"), "[A]\nk=1\n\n");
    EXPECT_EQ(read(name), "[A]\nk=2\n\n");

    parser.setValue("A", "k", "3", 1);
    ASSERT_EQ(parser.writeConfigFile(name), 1);
    // Still the content from before the second write: an existing backup is kept, so k=2 is saved
    // nowhere.
    EXPECT_EQ(read(name + ".bak"), "[A]\nk=1\n\n");
    EXPECT_EQ(read(name), "[A]\nk=3\n\n");
    // The rewritten file keeps the permissions of the one it replaced.
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The mask drops the file type from st_mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A reader polling the file while it is replaced must always find it, also on the writes that
// make the backup.
TEST_F(ConfigFiles, FileNeverMissingWhileReplaced) {
    const std::string name = (dir / "polled.cfg").string();
    TConfigParser parser;
    parser.newValue("A", "k", "0", 1);
    // The file has to exist before the poller starts, or its first polls would count as missing.
    ASSERT_EQ(parser.writeConfigFile(name), 1);
    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    std::atomic<int> missing{0};
    std::thread poller([&] {
        struct stat st {};
        while (!done) {
            if (::stat(name.c_str(), &st) != 0)
                ++missing;
            ++polls;
        }
    });
    for (int round = 0; round < 100; ++round) {
        // Without this only the first round would make a backup, and the other 99 would not pass
        // through the step under test.
        fs::remove(name + ".bak");
        parser.setValue("A", "k", std::to_string(round), 1);
        ASSERT_EQ(parser.writeConfigFile(name), 1);
    }
    done = true;
    poller.join();
    // No missing file among zero polls would prove nothing.
    EXPECT_GT(polls, 0);
    EXPECT_EQ(missing, 0) << "of " << polls << " polls";
    EXPECT_EQ(read(name), "[A]\nk=99\n\n");
    // The backup was removed just before the last write, so it holds the round before it, 98.
    EXPECT_EQ(read(name + ".bak"), "[A]\nk=98\n\n");
}

TEST_F(ConfigFiles, FailedWriteLeavesNothingBehind) {
    TConfigParser parser;
    parser.newValue("A", "k", "v", 1);
    const std::string folder = (dir / "folder").string();
    fs::create_directory(folder);
    // Two ways to fail: a folder stands where the file should go, or the folder for the file does
    // not exist.
    const std::string targets[] = {folder, (dir / "missing" / "x.cfg").string()};
    for (const std::string& target : targets) {
        // Qualified, because plain clear() would empty the sections. It drops the records of
        // newValue() and of the previous target, so the last error below belongs to this write.
        parser.TPXError::clear();
        EXPECT_EQ(parser.writeConfigFile(target), 0) << target;
        const TErrorRecord e = lastError(parser);
        EXPECT_EQ(e.location, kLocation + "writeConfigFile") << target;
        EXPECT_EQ(e.errorNo, 1) << target;
        EXPECT_EQ(e.message, "can not write config file") << target;
        EXPECT_EQ(e.desc, target) << target;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    // Neither a temporary file nor a backup may remain, and the missing folder must not have been
    // created.
    EXPECT_EQ(left, std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ConfigFiles, SelfTest) {
    const fs::path previous = fs::current_path();
    // The self-test opens "selftest.cfg" by its bare name, so the working directory decides which
    // file it finds. It is absent in the first run and written before the second.
    fs::current_path(dir);
    TConfigParser parser;
    int failedCheck = -1;

    testing::internal::CaptureStdout();
    const int missing = parser.selfTest(failedCheck);
    const std::string failedOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(missing, 0);
    EXPECT_GT(failedCheck, 0);
    EXPECT_NE(failedOut.find("testing readConfigFile()...\nFALSE\n"), std::string::npos);

    file("selftest.cfg", "[DEFAULT]\nBASEURL=https://localhost/\n");
    testing::internal::CaptureStdout();
    const int result = parser.runSelfTest();
    const std::string out = testing::internal::GetCapturedStdout();
    // Done before TearDown() removes the folder, since later tests in this process would otherwise
    // run in a deleted directory.
    fs::current_path(previous);
    EXPECT_EQ(result, 1) << out;
    // The dump of the file just read stands between the last "testing" line and its "OK".
    EXPECT_EQ(out, "testing newSection()...\nOK\ntesting newValue()...\nOK\n"
                   "testing getValue()...\nOK\ntesting deleteValue()...\nOK\n"
                   "testing deleteSection()...\nOK\ntesting readConfigFile()...\n"
                   "[DEFAULT]\n   BASEURL = https://localhost/\nOK\n");
}
} // namespace
