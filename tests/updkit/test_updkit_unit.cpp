// The update library's parts that need no peer: request bodies, reply fields, the file writer,
// the version note, timestamps and the file list.
#include "hostilexml.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "treplydocument.h"
#include "tupdateclient.h"
#include "updkitchecks.h"
#include "updkitfixture.h"
#include "updkitprotocol.h"
#include "updkittoolbox.h"
#include "waituntil.h"

#include <QDomDocument>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(UpdkitMd5, MatchesOpenSSL) {
    // The product's bytes and the version text are hashed as one string with no separator. An
    // empty product therefore hashes "2,1,0,17" alone, and the row with umlauts shows that
    // non-ASCII bytes go in unchanged.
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
    // Names are taken exactly as they stand between commas, so blanks, duplicates and an empty
    // middle name are kept. An empty piece after the last comma is not added, and the result is
    // then 0: "a,b," still lists a and b but returns 0, and so does an empty text, which lists
    // nothing.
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
        // An entry is put in first to show that the parsed names are appended behind what the list
        // already holds, not put in its place.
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
        // std::nullopt builds a product without any note, which is a different case from a note
        // whose text is bad.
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
    // A product file cut short, be it near its start or 30 bytes before its end, must give an
    // empty name rather than a partial one. The braces with std::size_t give the list a single
    // element type, which the loop needs to deduce it.
    for (std::size_t cut : {std::size_t{10}, std::size_t{100}, whole.size() - 30}) {
        writeFile("p", whole.substr(0, cut));
        EXPECT_EQ(getInternalname("p"), "") << "cut at " << cut;
    }
    writeFile("text", "not a program");
    EXPECT_EQ(getInternalname("text"), "");
    EXPECT_EQ(getFileVersion("missing"), "");
    // A real built library is read as well, so the lookup is not tested only on files that
    // makeProduct wrote.
    EXPECT_EQ(getFileVersion(UPDKIT_LIBRARY), UPDKIT_VERSION);
}

TEST(UpdkitTimestamps, CompareWithinAnHour) {
    struct Row {
        const char* name;
        std::string a, b;
        int equal;
    };
    // Equal means less than 3600 seconds apart, in either order. A 12-character stamp lacks its
    // seconds and is still accepted, but shorter ones never compare equal, not even two empty
    // ones. The last row spans 2147483648 seconds, one more than a signed 32-bit number holds;
    // narrowed to that type the difference would turn negative and could pass for less than an
    // hour.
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
    // Validity is stricter than comparison: 13 digits are refused, and so are 14 characters when
    // one of them is a letter.
    EXPECT_EQ(isValidTimestamp("2026031210000"), 0);
    EXPECT_EQ(isValidTimestamp("2026031210000x"), 0);
}

TEST(UpdkitRequest, BodyAndMessage) {
    // All five characters that XML reserves are escaped, and an empty value still gets its pair of
    // tags. The fields keep the order of the call: product comes before data, which sorting by
    // name would reverse.
    const std::string body = makeRequestBody({{"product", "a<b&c>'\""}, {"data", ""}});
    EXPECT_EQ(body, "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
                    "<product>a&lt;b&amp;c&gt;&apos;&quot;</product><data></data></response>");
    // The length is that of the body alone, here 5, and a blank line with CRLF separates it from
    // the header.
    EXPECT_EQ(makeRequestMessage("GET image HTTP/1.0", "12345"),
              "GET image HTTP/1.0\r\nContent-length: 5\r\nContent-type: text/xml\r\n\r\n12345");
}

TEST(UpdkitReply, FieldsAreDirectChildrenOfTheRoot) {
    // Well-formed, but nested far deeper than a reply is: not read at all.
    std::string opened, closed;
    // Opening and closing tags are collected in step so that they balance. The depth is then the
    // one reason to refuse the document, not a syntax error.
    for (int i = 0; i < 20000; ++i) {
        opened += "<b>";
        closed += "</b>";
    }
    const std::string nested = opened + closed;
    struct Row {
        const char* name;
        std::string body;
        const char* field;
        std::string value;
    };
    // The first of several fields with the same name wins, and only children of the root count. An
    // absent field, an empty one and an unreadable body all give empty text, so a caller cannot
    // tell them apart by the value. In the deeply nested rows the field stands before the nesting
    // and is still not given: the document is refused as a whole, with no partial result.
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
        {"nested deep below the field", "<r><a>x</a>" + nested + "</r>", "a", ""},
        {"nested deep between long texts",
         "<r><a>" + std::string(100, 'Q') + "</a>" + nested + "<c>" + std::string(100, 'Q') +
             "</c></r>",
         "a", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TReplyDocument(row.body).field(row.field), row.value) << row.name;
}

// Each hostile document names a file; none is read. The real-sized ones are, the long Base64
// runs of the update reply kept out of the reader included.
TEST(UpdkitReply, HostileDocumentsGiveNoFields) {
    for (const hostilexml::Document& row : hostilexml::documents()) {
        SCOPED_TRACE(row.name);
        const TReplyDocument reply(row.text);
        // The harmless documents must give their file name; otherwise a reader that refused
        // everything would pass this test too.
        EXPECT_EQ(reply.field("filename"), row.hostile ? "" : "f");
    }
}

// A reply is read up to the download's bound, which takes a file of some 70 MB as Base64 lines;
// one byte more and the reply gives no fields, before anything reads it.
TEST(UpdkitReply, ABodyBeyondTheDownloadBoundGivesNoFields) {
    // Returns a well-formed reply of exactly the given number of bytes, so that the two rows
    // differ by a single byte of data.
    auto reply = [](std::size_t size) {
        const std::string head =
            "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
            "<filename>f</filename><data>";
        const std::string tail = "</data></response>";
        // Built in place: touching a buffer this large costs more than reading it.
        std::string body;
        // Reserving the final size first lets the later steps fill one buffer instead of moving
        // the text to larger ones.
        body.reserve(size);
        body = head;
        // The fill stops short of the requested size by the length of the tail, which is appended
        // last and brings the total to exactly that size.
        body.resize(size - tail.size(), 'A');
        // The first break stands after 76 characters of data, and a step of 77 counts the break
        // itself, so each full line holds 76 characters.
        for (std::size_t i = head.size() + 76; i < body.size(); i += 77)
            body[i] = '\n';
        body += tail;
        return body;
    };
    const struct {
        const char* name;
        std::size_t size;
        const char* filename;
    } rows[] = {
        {"at the bound", downloadReplyLimit, "f"},
        {"one byte past it", downloadReplyLimit + 1, ""},
    };
    for (const auto& row : rows) {
        std::string body = reply(row.size);
        // The size is checked before the body is moved into the document, because its content must
        // not be relied on afterwards.
        ASSERT_EQ(body.size(), row.size);
        EXPECT_EQ(TReplyDocument(std::move(body)).field("filename"), row.filename) << row.name;
    }
}

// Long runs of Base64 text are kept out of the XML reader; every field must still come out as
// a reading of the whole body gives it, wherever such a run stands.
TEST(UpdkitReply, LongTextGivesTheFieldsOfAWholeReading) {
    const std::string run(100, 'Q');
    const std::string lines = run + "\n" + run + "\n";
    const std::string prolog = "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response>";
    struct Row {
        const char* name;
        std::string body;
        std::string data; // the data field's text, read whole
    };
    // A body that is not well-formed gives an empty field even where the data before the error was
    // complete. Literal CR and CRLF become LF, as XML demands, but a CR written as &#13; stays a
    // CR. Text made only of blanks reads as empty, while blanks beside other text are kept. In the
    // row with decimal and hex references, 65 and 0x41 are A and 81 and 0x51 are Q, so the four
    // give AQAQ.
    const Row rows[] = {
        {"lines", prolog + "<r><data>" + lines + "</data></r>", lines},
        {"CRLF lines", prolog + "<r><data>" + run + "\r\n" + run + "\r\n</data></r>", lines},
        {"a CR alone", "<r><data>" + run + "\r" + run + "</data></r>", run + "\n" + run},
        {"blanks around", "<r><data> \t\n" + run + "\n \t</data></r>", " \t\n" + run + "\n \t"},
        {"only blanks", "<r><data>" + std::string(100, ' ') + "</data></r>", ""},
        {"two runs and an element",
         "<r><data>" + run + "<x>" + run + "</x>a&amp;b" + run + "</data></r>",
         run + run + "a&b" + run},
        {"inside a CDATA section", "<r><data><![CDATA[>" + run + "<]]></data></r>",
         ">" + run + "<"},
        {"inside a comment", "<r><data>a<!-- >" + run + "< --></data></r>", "a"},
        {"beside a first data field", "<r><data>" + run + "</data><data>x</data></r>", run},
        {"in another field", "<r><files>" + run + "</files><data>1</data></r>", "1"},
        {"before the root", "<!DOCTYPE r>" + run + "<r><data>1</data></r>", ""},
        {"after a DTD declaration",
         "<!DOCTYPE r [<!ELEMENT r ANY>" + run + "]><r><data>1</data></r>", ""},
        {"in an attribute", "<r><data a='>" + run + "<'>1</data></r>", ""},
        {"not XML", "<r><data>" + run + "</data>", ""},
        {"cut at a NUL", "<r><data>" + run + "</data></r>" + std::string(1, '\0') + "x", run},
        {"a character reference", "<r><data>&#xE000;" + run + "</data></r>", "?" + run},
        {"a Latin-1 letter ends a run", "<r><data>" + run + "\xE9" + run + "</data></r>",
         run + "\xE9" + run},
        {"padded lines", "<r><data>" + run + "\r\nQQ==\r\nQUE=\n</data></r>",
         run + "\nQQ==\nQUE=\n"},
        {"not Base64 in a run", "<r><data>" + run + "\nQQ=Q" + run + "</data></r>",
         run + "\nQQ=Q" + run},
        {"a reference in another field", "<r><status>&#48;</status><data>" + run + "</data></r>",
         run},
        {"references in a run", "<r><data>" + run + "&#65;&#x41;&#X42;" + run + "</data></r>", ""},
        {"decimal and hex references",
         "<r><data>" + run + "&#65;&#x51;&#x0041;&#000081;\n" + run + "</data></r>",
         run + "AQAQ\n" + run},
        {"XML's own entities",
         "<r><data>" + run + "&amp;&lt;&gt;&quot;&apos;" + run + "</data></r>",
         run + "&<>\"'" + run},
        {"a run of references",
         "<r><data>Q" +
             [] {
                 std::string refs;
                 // Here the text is long only because of its references: 30 of them at five
                 // characters each, plus the plain Q, make 151 characters in the body but 31 in
                 // the field.
                 for (int i = 0; i < 30; ++i)
                     refs += "&#81;";
                 return refs;
             }() +
             "</data></r>",
         std::string(31, 'Q')},
        {"references to line ends", "<r><data>" + run + "&#13;&#10;" + run + "&#13;\r\n</data></r>",
         run + "\r\n" + run + "\r\n"},
        {"references beyond Latin-1", "<r><data>" + run + "&#x41A;&#x10000;" + run + "</data></r>",
         run + "???" + run},
        {"a reference to a blank first", "<r><data>&#32;" + run + "</data></r>", " " + run},
        {"references to blanks alone",
         "<r><data>" +
             [] {
                 std::string refs;
                 // A space, a no-break space (A0) and an em space (2003) written as references
                 // count as blanks too, so a field of nothing else reads as empty, just like the
                 // row with plain blanks.
                 for (int i = 0; i < 20; ++i)
                     refs += "&#32;&#xA0;&#x2003;\n";
                 return refs;
             }() +
             "</data></r>",
         ""},
        {"references to blanks, then a letter", "<r><data>&#32;&#xA0;\n" + run + "</data></r>",
         " \xA0\n" + run},
        {"a run of references from its start", "<r><data>&#81;" + run + "</data></r>", "Q" + run},
        {"references in a CDATA section", "<r><data><![CDATA[>" + run + "&#65;&amp;<]]></data></r>",
         ">" + run + "&#65;&amp;<"},
        {"a CDATA section that is one run with references",
         "<r><data><![CDATA[>]]>" + run + "&#65;<![CDATA[<]]></data></r>", ">" + run + "A<"},
        {"the first stand-in named outside the runs",
         "<r><data>&#xE000;<x/>" + run + "&#65;</data></r>", "?" + run + "A"},
        {"every stand-in named outside the runs",
         "<r><status>" +
             [] {
                 std::string refs;
                 // The range 0xE000 to 0xF8FF is Unicode's Private Use Area in the basic plane,
                 // 6400 characters. Naming each one in the status field leaves none that the body
                 // does not already use, and the data field must still come out right.
                 for (int c = 0xE000; c < 0xF900; ++c)
                     refs += "&#" + std::to_string(c) + ";";
                 return refs;
             }() +
             "</status><data>" + run + "&#65;<x/>" + run + "</data></r>",
         run + "A" + run},
        {"a stand-in named after the last run", "<r><data>" + run + "<x/>&#xE000;</data></r>",
         run + "?"},
        {"a reference to NUL in a run", "<r><data>" + run + "&#0;" + run + "</data></r>", ""},
        {"a reference to a surrogate in a run",
         "<r><data>" + run + "&#xD800;" + run + "</data></r>", ""},
        {"a reference beyond Unicode in a run",
         "<r><data>" + run + "&#x110000;" + run + "</data></r>", ""},
        {"a reference without its end in a run", "<r><data>" + run + "&#65" + run + "</data></r>",
         ""},
        {"a decimal reference with hex letters in a run",
         "<r><data>" + run + "&#6a;" + run + "</data></r>", ""},
        {"an ampersand alone in a run", "<r><data>" + run + "& " + run + "</data></r>", ""},
        {"an entity of another case in a run", "<r><data>" + run + "&AMP;" + run + "</data></r>",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDomDocument whole;
        // This is the reference reading: the whole body goes through QDomDocument with nothing
        // kept out.
        const bool isXml = whole.setContent(stringToQString(row.body));
        const std::string expected =
            isXml ? qstringToString(whole.documentElement().namedItem("data").toElement().text())
                  : std::string();
        EXPECT_EQ(TReplyDocument(row.body).field("data"), expected);
        // The reference reading is itself held against the handwritten value, so an error shared
        // by both readings does not go unnoticed.
        EXPECT_EQ(expected, row.data) << "the table's own value";
        // Decoded where the run stands, the field gives what decoding its text gives.
        std::string bytes, decoded;
        // A fresh document is used so that the field() call above cannot influence the result.
        // Many rows hold text that is not valid Base64; for those, the return value and the bytes
        // left behind must still agree with decoding the plain text.
        TReplyDocument document(row.body);
        EXPECT_EQ(document.takeBase64Field("data", bytes), decodeBase64Lines(decoded, expected));
        EXPECT_EQ(bytes, decoded);
    }
}

// The characters that may stand in a run are told apart many at a time: each byte value, at
// the start, in the middle and at the end of a block of the test, ends a run exactly where a
// whole reading says.
TEST(UpdkitReply, EveryByteInALongRunAsAWholeReading) {
    const std::string run(100, 'Q');
    // Zero is left out because a NUL ends the body, which the table of the test above covers.
    for (int value = 1; value < 256; ++value) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{17}, std::size_t{63}}) {
            SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(at));
            std::string data = run;
            // With the byte at 63, for instance, 63 letters stand before it and 137 after it,
            // counting the second run. A byte such as '<' or '&' makes the body malformed, and the
            // expected text is then empty.
            data.insert(at, 1, static_cast<char>(value));
            const std::string body = "<r><data>" + data + run + "</data></r>";
            QDomDocument whole;
            const std::string expected =
                whole.setContent(stringToQString(body))
                    ? qstringToString(whole.documentElement().namedItem("data").toElement().text())
                    : std::string();
            EXPECT_EQ(TReplyDocument(body).field("data"), expected);
        }
    }
}

TEST(UpdkitFileName, OnlyPlainNames) {
    // Leading dots are allowed; only the names "." and ".." themselves are refused.
    for (const std::string& name : {std::string("a.bin"), std::string("updkit_update.bat"),
                                    std::string("..a"), std::string(".hidden")})
        EXPECT_TRUE(isPlainFileName(name)) << name;
    // A backslash is refused as well as a slash, although Linux allows it within a name. The
    // explicit length 3 keeps the NUL and the b in the last string; without it the string would
    // end after "a", which is a plain name.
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
    // Each line is decoded on its own and may end in padding: "QQ==" gives A and "QkM=" gives BC,
    // together ABC. Padding followed by more text in the same line is an error, and so is a line
    // of three characters. Empty input is valid and writes an empty file.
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
        // The old content is restored for each row, so a refused row shows that it left the target
        // untouched.
        writeFile("f", "old");
        EXPECT_EQ(writeDownloadedFile(row.base64, "f"), row.result);
        EXPECT_EQ(readFile("f"), row.content == "-" ? "old" : row.content);
        // The target must be the directory's single entry, which shows that neither success nor
        // failure leaves a temporary file behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                                std::filesystem::directory_iterator()),
                  1);
    }
    EXPECT_TRUE(notifier.shown.isEmpty());
}

std::vector<std::string> tempFiles() {
    std::vector<std::string> names;
    for (const std::string& name : workDirEntries())
        if (name.rfind(".updkit-", 0) == 0)
            names.push_back(name);
    return names;
}

// A child that writes 1 MiB to path under a file-size limit of 64 KiB. The limit's signal
// either kills it mid-write or, with a handler that never returns, holds it there alive.
struct LimitedWriter {
    LimitedWriter(const std::string& bytes, const char* path, bool dies);
    ~LimitedWriter() { end(); }
    // Kills and reaps the child if there is still one, and returns its wait status, or 0 if there
    // was none. The check for a positive pid matters because kill() with -1 signals all processes
    // the user may reach, and -1 is also what a failed fork leaves. Resetting pid makes a second
    // call, such as the destructor's, do nothing.
    int end() {
        int status = 0;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
        return status;
    }
    pid_t pid;
};

LimitedWriter::LimitedWriter(const std::string& bytes, const char* path, bool dies) {
    pid = ::fork();
    if (pid == 0) {
        // The default action of SIGXFSZ writes a core file, which could appear in the work
        // directory among the entries the test compares.
        const rlimit noCore{0, 0};
        const rlimit size{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &size);
        if (!dies)
            std::signal(SIGXFSZ, [](int) {
                // pause() returns after a handled signal, so the loop is what keeps the child from
                // ever leaving the handler. It stays alive in the middle of its write, with its
                // files still open.
                for (;;)
                    ::pause();
            });
        // If the write should return after all, the child leaves through _exit, so it neither runs
        // the remaining tests a second time nor the parent's exit handlers.
        writeDownloadedBytes(bytes, path);
        ::_exit(0);
    }
}

// What a writer that died left is removed by the next write, and the old file stays; the file
// of a writer still at work is left alone.
TEST(UpdkitWriteFile, ATemporaryFileOfADeadWriterIsRemoved) {
    nettest::TempWorkDir workDir;
    RecordingNotifier notifier;
    writeFile("prog", "old");
    ASSERT_EQ(::chmod("prog", 0755), 0);
    // At 1048576 bytes the data is 16 times the limit, so neither writer can finish.
    const std::string bytes(1 << 20, 'x');

    LimitedWriter live(bytes, "prog", false);
    ASSERT_GT(live.pid, 0);
    // At 64 KiB the live writer has reached its limit and its file grows no further. Waiting for
    // this also makes sure that the one temporary file named below belongs to it, before the
    // second writer adds its own.
    ASSERT_TRUE(waitUntil([] {
        const auto temps = tempFiles();
        return temps.size() == 1 && std::filesystem::file_size(temps[0]) == 64 << 10;
    }));
    const std::string liveTemp = tempFiles()[0];
    LimitedWriter dead(bytes, "prog", true);
    ASSERT_GT(dead.pid, 0);
    int status = 0;
    // The child is awaited without being killed, so the status shows the signal the limit raised
    // and not SIGKILL.
    ASSERT_EQ(::waitpid(dead.pid, &status, 0), dead.pid);
    // The child is already reaped and its number may be given to another process, so the
    // destructor must not signal it.
    dead.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const auto temps = tempFiles();
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_EQ(readFile("prog"), "old");
    // A half-written file never looks like a finished program.
    for (const std::string& temp : temps) {
        struct stat st {};
        ASSERT_EQ(::stat(temp.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << temp;
    }

    // The cleanup does not depend on the target: writing "other" removes what the dead writer of
    // "prog" left.
    EXPECT_EQ(writeDownloadedBytes("other", "other"), 1);
    EXPECT_EQ(tempFiles(), std::vector<std::string>{liveTemp});
    // Once its writer is gone, the remaining file is a leftover too, and the next write removes
    // it.
    live.end();
    EXPECT_EQ(writeDownloadedBytes("new", "prog"), 1);
    EXPECT_EQ(workDirEntries(), (std::vector<std::string>{"other", "prog"}));
    EXPECT_EQ(readFile("prog"), "new");
    EXPECT_TRUE(notifier.shown.isEmpty());
}

TEST(UpdkitToolbox, NumbersAndTexts) {
    // Several rows reuse this string. The comma expression makes the call first and then yields
    // the string, and a braced list is evaluated in order, so each row copies its own result
    // before the next call overwrites it.
    std::string digits;
    long asLong = -1;
    int asInt = -1;
    // Amounts are counted in hundredths: "7" becomes 700, and "12.345" becomes 1234 with the third
    // decimal dropped. Check digits weigh by 3 and 1 alternately from the right: 7351353 sums to
    // 63, so 7 is missing to 70, whereas weights from the left would give 5. The hex functions
    // keep only the low 8 or 16 bits, so 0x1AB gives AB.
    const struct {
        const char* name;
        std::string got, expected;
    } rows[] = {
        {"decimal point", insertDecimalPoint("12345", "."), "123.45"},
        {"decimal point, short", insertDecimalPoint("5", ","), "0,05"},
        {"cents", centsToString(7, ","), "0,07"},
        {"three decimals", (decimalToDigits(digits, "12.345", "."), digits), "1234"},
        {"one decimal", (decimalToDigits(digits, "12.5", "."), digits), "1250"},
        {"no separator", (decimalToDigits(digits, "7", "."), digits), "700"},
        {"leading zeros", (decimalToDigits(digits, "0,05", ","), digits), "5"},
        {"to long", (decimalToLong(&asLong, "3,10", ","), std::to_string(asLong)), "310"},
        {"to int", (decimalToInt(&asInt, "2", ","), std::to_string(asInt)), "200"},
        {"EAN-13", checkDigit("400638133393"), "1"},
        {"odd length", checkDigit("7351353"), "7"},
        {"letter", checkDigit("40063813339A"), "X"},
        {"byte", byteToHex(0x1AB), "AB"},
        {"word", wordToHex(0x12A0B), "2A0B"},
        {"long", longToString(-42), "-42"},
        {"ulong", ulongToString(4000000000ul), "4000000000"},
        {"string to long", std::to_string(stringToLong(" 12x")), "12"},
        {"hex to ulong", std::to_string(stringToULong("ff", 16)), "255"},
        {"safe name", toSafeFileName("a b\\c:d*"), "a_b/c:d_"},
        {"safe empty", toSafeFileName(""), "no name"},
        {"trailing separator", withTrailingSeparator("dir"), "dir\\"},
        {"trailing kept", withTrailingSeparator("dir/"), "dir/"},
        {"empty path", withTrailingSeparator(""), ".\\"},
        {"strip copy", stripCopy("  x \t"), "x"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.got, row.expected) << row.name;

    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, int>>{{"yes", 1}, {"TRUE", 1}, {"1", 1}, {"y", 0}})
        EXPECT_EQ(isTrue(text), expected) << text;
    std::string s = "xxab";
    lstrip(s, 'x');
    EXPECT_EQ(s, "ab");
    // A string made up only of the stripped character must end up empty, and removing the last
    // character of that empty string must leave it alone.
    s = "xx";
    lstrip(s, 'x');
    EXPECT_EQ(s, "");
    removeLastChar(&s);
    EXPECT_EQ(s, "");
    s = "ab";
    removeLastChar(&s);
    EXPECT_EQ(s, "a");
    std::vector<std::string> list{"", "a", "", "b"};
    eraseEmptyStrings(list);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> parts;
    splitWindowsPath(&parts, "c:/a\\b");
    EXPECT_EQ(parts, (std::vector<std::string>{"c:", "a", "b"}));
    EXPECT_EQ(getHTTPDate().size(), 29u);
    EXPECT_TRUE(getHTTPDate().ends_with(" GMT"));

    // A fixed seed makes the strings the same in each run wherever they are drawn from std::rand.
    std::srand(7);
    const std::string random = randomDigitString(12);
    EXPECT_EQ(random.size(), 12u);
    // A leading zero would shorten the string when it is read as a number, so the first digit is
    // never 0 here.
    EXPECT_NE(random[0], '0');
    EXPECT_EQ(random.find_first_not_of("0123456789"), std::string::npos);
    const std::string hex = randomHexString(8);
    EXPECT_NE(hex[0], '0');
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(UpdkitToolbox, MapsAndFiles) {
    std::map<std::string, std::string> target{{"B", "kept"}};
    // The second map gives the new name for each key of the first: a is stored as A. The c entry
    // would become B, but that key is already in the target and keeps its value.
    EXPECT_EQ(map1ToMap2({{"a", "1"}, {"c", "3"}}, {{"a", "A"}, {"c", "B"}}, &target, 0), 1);
    EXPECT_EQ(target, (std::map<std::string, std::string>{{"A", "1"}, {"B", "kept"}}));
    // With 1 as the last argument the name map is read the other way round, so the key A is stored
    // as a.
    EXPECT_EQ(map1ToMap2({{"A", "x"}}, {{"a", "A"}}, &target, 1), 1);
    EXPECT_EQ(target.at("a"), "x");
    // When no key matches, the result is 0 and the target is emptied, losing what earlier calls
    // put there.
    EXPECT_EQ(map1ToMap2({{"a", "1"}}, {{"z", "Z"}}, &target, 0), 0);
    EXPECT_TRUE(target.empty());

    nettest::TempWorkDir workDir;
    writeFile("f", "12345");
    EXPECT_EQ(getFileSize("f"), 5);
    // A missing file has size 0, the same as an empty one, so the size does not tell whether a
    // file exists.
    EXPECT_EQ(getFileSize("missing"), 0);
    std::FILE* file = std::fopen("f", "rb");
    EXPECT_EQ(getFileSize(file), 5);
    // Measuring an open stream must not move its read position: the first character is still the
    // next one read.
    EXPECT_EQ(std::fgetc(file), '1');
    std::fclose(file);
    EXPECT_EQ(getFileSize(static_cast<std::FILE*>(nullptr)), 0);
}

} // namespace
