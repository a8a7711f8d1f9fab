// The update library's parts that need no peer: request bodies, reply fields, the file writer,
// the version note, timestamps and the file list.
#include "tupdateclient.h"
#include "updkitchecks.h"
#include "updkitfixture.h"
#include "updkitprotocol.h"
#include "updkittoolbox.h"

#include <filesystem>

namespace {

TEST(UpdkitMd5, MatchesOpenSSL) {
    for (const char* product : {"", "prog", "/opt/webdesk/webdesk äö"})
        EXPECT_EQ(calculateMD5Hex(product, "2,1,0,17"), md5Hex(std::string(product) + "2,1,0,17"));
}

TEST(UpdkitFileList, SplitsAtEveryComma) {
    struct Row {
        const char* name;
        std::string files;
        int result;
        std::list<std::string> list;
    };
    const Row rows[] = {
        {"two names", "a,b", 1, {"a", "b"}},
        {"trailing comma", "a,b,", 0, {"a", "b"}},
        {"empty between", "a,,b", 1, {"a", "", "b"}},
        {"empty text", "", 0, {}},
        {"one name", "a", 1, {"a"}},
        {"blanks kept", " a ,a", 1, {" a ", "a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TUpdateClient update;
        TDownloadClient download;
        download.addFile("before");
        EXPECT_EQ(update.fillFileList(row.files, &download), row.result);
        std::list<std::string> expected = row.list;
        expected.push_front("before");
        EXPECT_EQ(fileList(download), expected);
    }
}

TEST(UpdkitVersionNote, ReadFromTheProductFile) {
    struct Row {
        const char* name;
        std::optional<std::string> note;
        std::string internal;
        std::string version;
    };
    nettest::TempWorkDir workDir;
    const Row rows[] = {
        {"version", R"({"name":"w","version":"2.1.0.17"})", "65536", "2,1,0,17"},
        {"1.0.0.0", R"({"version":"1.0.0.0"})", "65536", "1,0,0,0"},
        {"largest", R"({"version":"65535.0.0.65535"})", "65536", "65535,0,0,65535"},
        {"too large", R"({"version":"65536.0.0.0"})", "65536", ""},
        {"three numbers", R"({"version":"2.1.0"})", "65536", ""},
        {"signed", R"({"version":"2.-1.0.1"})", "65536", ""},
        {"number, not text", R"({"version":2})", "65536", ""},
        {"no version", R"({"name":"w"})", "65536", ""},
        {"malformed JSON", R"({"version":"1.0.0.0")", "", ""},
        {"not an object", R"(["1.0.0.0"])", "", ""},
        {"no note", std::nullopt, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        makeProduct("p", row.note);
        EXPECT_EQ(getInternalname("p"), row.internal);
        EXPECT_EQ(getFileVersion("p"), row.version);
    }
    makeProduct("p", R"({"version":"1.2.3.4"})");
    const std::string whole = readFile("p");
    for (std::size_t cut : {std::size_t{10}, std::size_t{100}, whole.size() - 30}) {
        writeFile("p", whole.substr(0, cut));
        EXPECT_EQ(getInternalname("p"), "") << "cut at " << cut;
    }
    writeFile("text", "not a program");
    EXPECT_EQ(getInternalname("text"), "");
    EXPECT_EQ(getFileVersion("missing"), "");
    EXPECT_EQ(getFileVersion(UPDKIT_LIBRARY), UPDKIT_VERSION);
}

TEST(UpdkitTimestamps, CompareWithinAnHour) {
    struct Row {
        const char* name;
        std::string a, b;
        int equal;
    };
    const Row rows[] = {
        {"3599 s", "20260312100000", "20260312105959", 1},
        {"3599 s reversed", "20260312105959", "20260312100000", 1},
        {"3600 s", "20260312100000", "20260312110000", 0},
        {"3600 s reversed", "20260312110000", "20260312100000", 0},
        {"over midnight", "20260312235959", "20260313000001", 1},
        {"12 characters", "202603121000", "20260312100059", 1},
        {"12 characters, 60 s", "202603121000", "20260312100100", 1},
        {"short", "2026", "20260312100000", 0},
        {"empty", "", "", 0},
        {"years apart", "19700101000000", "20380119031408", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(compareTimestamps(row.a, row.b), row.equal) << row.name;
    EXPECT_EQ(isValidTimestamp(getLocalTimestamp()), 1);
    EXPECT_EQ(isValidTimestamp("2026031210000"), 0);
    EXPECT_EQ(isValidTimestamp("2026031210000x"), 0);
}

TEST(UpdkitRequest, BodyAndMessage) {
    const std::string body = makeRequestBody({{"product", "a<b&c>'\""}, {"data", ""}});
    EXPECT_EQ(body, "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
                    "<product>a&lt;b&amp;c&gt;&apos;&quot;</product><data></data></response>");
    EXPECT_EQ(makeRequestMessage("GET image HTTP/1.0", "12345"),
              "GET image HTTP/1.0\r\nContent-length: 5\r\nContent-type: text/xml\r\n\r\n12345");
}

TEST(UpdkitReply, FieldsAreDirectChildrenOfTheRoot) {
    struct Row {
        const char* name;
        std::string body;
        const char* field;
        std::string value;
    };
    const Row rows[] = {
        {"plain", "<r><a>x</a></r>", "a", "x"},
        {"first of two", "<r><a>x</a><a>y</a></r>", "a", "x"},
        {"nested is not direct", "<r><b><a>x</a></b></r>", "a", ""},
        {"empty element", "<r><a/></r>", "a", ""},
        {"entities", "<r><a>&lt;&amp;</a></r>", "a", "<&"},
        {"Latin-1 bytes", "<r><a>gr\xFC\xDF</a></r>", "a", "gr\xFC\xDF"},
        {"any root name", "<?xml version='1.0' encoding='UTF-8'?><x><a>1</a></x>", "a", "1"},
        {"not XML", "<r><a>x</a>", "a", ""},
        {"empty", "", "a", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(replyField(replyRoot(row.body), row.field), row.value) << row.name;
}

TEST(UpdkitFileName, OnlyPlainNames) {
    for (const std::string& name : {std::string("a.bin"), std::string("updkit_update.bat"),
                                    std::string("..a"), std::string(".hidden")})
        EXPECT_TRUE(isPlainFileName(name)) << name;
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("../x"),
          std::string("/abs"), std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)})
        EXPECT_FALSE(isPlainFileName(name)) << name;
}

TEST(UpdkitWriteFile, DecodesCompletelyBeforeWriting) {
    nettest::TempWorkDir workDir;
    RecordingNotifier notifier;
    struct Row {
        const char* name;
        std::string base64;
        int result;
        std::string content; // "-": the old file stays
    };
    const Row rows[] = {
        {"one line", "QUJD", 1, "ABC"},
        {"LF lines", "QUJD\nREVG", 1, "ABCDEF"},
        {"CRLF lines", "QUJD\r\nREVG\r\n", 1, "ABCDEF"},
        {"final line break", "QUJD\n", 1, "ABC"},
        {"padding", "QQ==\nQkM=", 1, "ABC"},
        {"empty", "", 1, ""},
        {"bad character", "QUJD\nRE!G", 0, "-"},
        {"bad second line", "QUJD\nREV", 0, "-"},
        {"padding inside", "QQ==QUJD", 0, "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile("f", "old");
        EXPECT_EQ(writeDownloadedFile(row.base64, "f"), row.result);
        EXPECT_EQ(readFile("f"), row.content == "-" ? "old" : row.content);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                                std::filesystem::directory_iterator()),
                  1);
    }
    EXPECT_TRUE(notifier.shown.isEmpty());
}

} // namespace
