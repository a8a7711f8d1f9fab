// The update library's five requests against the loopback update server: the bytes on the
// wire, how each reply is judged, the written files and the image.
#include "updkitfixture.h"
#include "updkitprotocol.h"

#include <QJsonArray>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Requests use the same root element, response, as the replies do. The tests compare raw bytes, so
// even the single quotes matter here.
const std::string kProlog =
    "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>";

// Builds the whole request from its first line and its inner fields. The length counts the body
// alone: for "<data></data>" that is 72 bytes of prolog, 13 of fields and 11 for the closing tag,
// so 96.
std::string expectedRequest(const std::string& line, const std::string& fields) {
    const std::string body = kProlog + fields + "</response>";
    return line + "\r\nContent-length: " + std::to_string(body.size()) +
           "\r\nContent-type: text/xml\r\n\r\n" + body;
}

// Sends the five kinds of request in a fixed order and compares what the server received byte for
// byte. The expected list is matched by position, so a call added or moved above needs the same
// change below.
TEST_F(UpdkitTest, EveryRequestCarriesItsExactBytes) {
    startServer();
    // Each entry lets its call succeed: download code 0 makes no offer, and "=request" answers
    // with the product that was asked for, because getConfigInfo returns 0 for a reply about
    // another product.
    server->setConfig(QJsonObject{
        {"clientversion", QJsonObject{{"download", "0"}}},
        {"configinfo", QJsonObject{{"product", "=request"}}},
        {"files",
         QJsonObject{{"f.txt", QJsonObject{{"content", QString::fromStdString(base64Of("x"))}}}}}});
    std::string stamp;
    ASSERT_EQ(theUpdateClient.getTimestamp(&stamp), 1);
    ASSERT_EQ(theUpdateClient.checkClientVersion("prog", "2,1,0,17", &theDownloadClient, 1), 1);
    const char* portal = nullptr;
    const char* start = nullptr;
    ASSERT_EQ(theUpdateClient.getConfigInfo("prog", "2,1,0,17", "intern", &portal, &start), 1);
    ASSERT_EQ(theDownloadClient.downloadFile("prog", "f.txt"), 1);
    int id = 7;
    std::string url, data;
    int seconds = -1;
    ASSERT_EQ(theDownloadClient.getImage(&id, &url, &seconds, &data), 1);

    // The version request alone fills its data field, with the MD5 of product and version joined
    // without a separator: the digest is taken over "prog2,1,0,17". The others send the field
    // empty.
    const std::vector<std::string> expected{
        expectedRequest("GET timestamp HTTP/1.0", "<data></data>"),
        expectedRequest("POST clientversion HTTP/1.0",
                        "<product>prog</product><version>2,1,0,17</version><data>" +
                            md5Hex("prog2,1,0,17") + "</data>"),
        expectedRequest("GET configinfo HTTP/1.0",
                        "<product>prog</product><version>2,1,0,17</version>"
                        "<location>intern</location><data></data>"),
        expectedRequest("GET download HTTP/1.0",
                        "<product>prog</product><filename>f.txt</filename><data></data>"),
        expectedRequest("GET image HTTP/1.0", "<lastid>7</lastid><data></data>"),
    };
    const auto got = server->requests();
    // The sizes have to agree before the loop, which indexes got by the positions of expected.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i].raw, expected[i]) << "request " << i;
}

// Covers both directions: the product holds all five characters that XML reserves and must go out
// as entities, while the ampersand and angle brackets in the reply must come back as plain
// characters. The result 1 also shows that the echoed product still equals the one asked for after
// escaping and parsing.
TEST_F(UpdkitTest, InsertedValuesAreEscapedAndReadBackUnchanged) {
    startServer();
    server->setConfig(QJsonObject{{"configinfo", QJsonObject{{"product", "=request"},
                                                             {"portalserver", "p&q"},
                                                             {"startpage", "/a?b=<c>"}}}});
    const std::string product = "a<b&c>'\"";
    const char* portal = nullptr;
    const char* start = nullptr;
    ASSERT_EQ(theUpdateClient.getConfigInfo(product, "1", "extern", &portal, &start), 1);
    EXPECT_STREQ(portal, "p&q");
    EXPECT_STREQ(start, "/a?b=<c>");
    const auto got = server->requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].raw.find("<product>a&lt;b&amp;c&gt;&apos;&quot;</product>"), std::string::npos)
        << got[0].raw;
}

// The version reply's code table, with the user's answer where an offer is made.
TEST_F(UpdkitTest, VersionReplyCodes) {
    // One reply code with the user's part in it, followed by what the call must return and the
    // state it must leave in both clients.
    struct Row {
        const char* name;
        QString code;
        int silent;
        // A button's index, as the notifier returns it: 0 is yes, 1 is no.
        int answer; // -1: no question expected
        int result;
        char accepted;
        int critical;
        std::list<std::string> files;
    };
    // Declining a normal update still returns 1, while declining a critical one returns 2. Silent
    // mode accepts both kinds without a question. Code 4 is passed on as the result, 3 and 17 give
    // 0, and text that is not a number behaves like code 0. The file list is filled on acceptance
    // and stays empty otherwise, even though the server names the files in all rows.
    const Row rows[] = {
        {"no update", "0", 0, -1, 1, 0, 0, {}},
        {"normal accepted", "1", 0, 0, 1, 1, 0, {"a.bin", "b.bin"}},
        {"normal declined", "1", 0, 1, 1, 0, 0, {}},
        {"normal silent", "1", 1, -1, 1, 1, 0, {"a.bin", "b.bin"}},
        {"critical accepted", "2", 0, 0, 1, 1, 1, {"a.bin", "b.bin"}},
        {"critical declined", "2", 0, 1, 2, 0, 1, {}},
        {"critical silent", "2", 1, -1, 1, 1, 1, {"a.bin", "b.bin"}},
        {"code 3", "3", 0, -1, 0, 0, 0, {}},
        {"no information", "4", 0, -1, 4, 0, 0, {}},
        {"unknown code", "17", 0, -1, 0, 0, 0, {}},
        {"not a number", "x", 0, -1, 1, 0, 0, {}},
    };
    startServer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server->setConfig(QJsonObject{
            {"clientversion", QJsonObject{{"download", row.code}, {"files", "a.bin,b.bin"}}}});
        notifier.shown.clear();
        if (row.answer >= 0)
            notifier.answers = {row.answer};
        // The state of the row before must not show through.
        EXPECT_EQ(theUpdateClient.checkClientVersion("p", "1", &theDownloadClient, row.silent),
                  row.result);
        EXPECT_EQ(theDownloadClient.isUpdateAccepted(), row.accepted);
        EXPECT_EQ(theUpdateClient.isCritical(), row.critical);
        EXPECT_EQ(fileList(theDownloadClient), row.files);
        // This has to stop the test on a mismatch, because the checks below read the first box.
        ASSERT_EQ(notifier.shown.size(), row.answer >= 0 ? 1 : 0);
        if (row.answer >= 0) {
            const auto& box = notifier.shown[0];
            EXPECT_EQ(box.caption, "ALM-Updateclient");
            // Escape counts as button 1, the refusal, while Enter takes button 0 and accepts.
            // Swapping the button texts without these indexes would turn an answer into its
            // opposite.
            EXPECT_EQ(box.escapeButton, 1);
            EXPECT_EQ(box.defaultButton, 0);
            EXPECT_EQ(box.buttons, row.code == "2" ? QStringList({"&Ja, jetzt installieren",
                                                                  "&Nein, Programm beenden"})
                                                   : QStringList({"&Ja", "&Nein"}));
            EXPECT_TRUE(box.text.startsWith(row.code == "2"
                                                ? "Für das Programm ist ein KRITISCHES Update"
                                                : "Für das Programm ist ein Update verfügbar."));
        }
        // An answer that was not used up would otherwise still be there for a later row and could
        // answer a question that row does not expect.
        notifier.answers.clear();
    }
}

// A reply that cannot be understood, or that breaks off, gives result 1 with nothing accepted, the
// same as code 0, so the calling program may go on. Compare the refused certificates further down,
// where the same call returns 0.
TEST_F(UpdkitTest, BrokenVersionRepliesMeanNoUpdate) {
    struct Row {
        const char* name;
        QJsonObject config;
    };
    // The second row is well-formed XML and even names a file, but without a download field the
    // file is not offered. In the third row the server closes the connection on the request.
    const Row rows[] = {
        {"not XML", QJsonObject{{"clientversion", "this is <no xml"}}},
        {"no download field",
         QJsonObject{
             {"clientversion", "<?xml version='1.0'?><response><files>a</files></response>"}}},
        {"cut off", QJsonObject{{"close", QJsonArray{"clientversion"}}}},
    };
    startServer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An offer left from an earlier check is planted first, so the empty list and the cleared
        // flag below prove that a failed check wipes it. Otherwise an old offer could still be
        // installed.
        theDownloadClient.addFile("old");
        theDownloadClient.setUpdateAccepted(1);
        server->setConfig(row.config);
        EXPECT_EQ(theUpdateClient.checkClientVersion("p", "1", &theDownloadClient, 0), 1);
        EXPECT_EQ(theDownloadClient.isUpdateAccepted(), 0);
        EXPECT_TRUE(fileList(theDownloadClient).empty());
        EXPECT_TRUE(notifier.shown.isEmpty());
    }
}

// The status line has no say in the outcome: the body of a 500 reply is parsed and its timestamp
// handed out as after a 200.
TEST_F(UpdkitTest, ErrorStatusRepliesAreReadLikeAnyOther) {
    startServer();
    server->setConfig(QJsonObject{{"status", "HTTP/1.0 500 Internal Server Error"},
                                  {"timestamp", "20260101120000"}});
    std::string stamp;
    EXPECT_EQ(theUpdateClient.getTimestamp(&stamp), 1);
    EXPECT_EQ(stamp, "20260101120000");
}

// An empty timestamp is a failure and leaves the caller's string alone. For "now" the server puts
// in a time of its own, seen from the length: 14 digits as in 20260101120000, not the three
// letters configured.
TEST_F(UpdkitTest, TimestampReplies) {
    startServer();
    std::string stamp = "unchanged";
    server->setConfig(QJsonObject{{"timestamp", ""}});
    EXPECT_EQ(theUpdateClient.getTimestamp(&stamp), 0);
    EXPECT_EQ(stamp, "unchanged");
    server->setConfig(QJsonObject{{"timestamp", "now"}});
    EXPECT_EQ(theUpdateClient.getTimestamp(&stamp), 1);
    EXPECT_EQ(stamp.size(), 14u);
}

// The product in the reply decides what the caller gets: on a mismatch the result is 0 and both
// pointers keep their old values. The reply's server and page are nevertheless kept in the client,
// where the getters return them.
TEST_F(UpdkitTest, ConfigReplyForAnotherProductIsStoredButNotHandedOut) {
    startServer();
    server->setConfig(QJsonObject{
        {"configinfo",
         QJsonObject{{"product", "other"}, {"portalserver", "portal2"}, {"startpage", "start2"}}}});
    const char* portal = "caller's";
    const char* start = "caller's";
    EXPECT_EQ(theUpdateClient.getConfigInfo("prog", "1", "extern", &portal, &start), 0);
    EXPECT_STREQ(portal, "caller's");
    EXPECT_STREQ(start, "caller's");
    EXPECT_EQ(theUpdateClient.getPortalServer(), "portal2");
    EXPECT_EQ(theUpdateClient.getStartPage(), "start2");
}

// Downloads: what the reply carries against what ends up in the working directory.
TEST_F(UpdkitTest, Downloads) {
    // The length 11 is given because the text holds a zero byte, at which the plain constructor
    // would stop. It takes in ten characters and the literal's own terminator, so the content is
    // 311 bytes with zero, high and line-end bytes, 416 characters in Base64.
    const std::string bytes = std::string("binary\0\xff\r\n", 11) + std::string(300, 'z');
    const QString content = QString::fromStdString(base64Of(bytes));
    struct Row {
        const char* name;
        QJsonObject entry;
        int result;
        std::string written; // "-": the old file stays
    };
    // The way the Base64 text is broken into lines makes no difference, and empty content is a
    // valid empty file. The literal rows start with the valid quad "QUJD", which is "ABC", and go
    // wrong after it: a good beginning must not reach the disk. "QUJDRA" has six characters, so
    // its second group of four is incomplete. The last row sends good content under a name that
    // was not asked for.
    const Row rows[] = {
        {"LF lines", QJsonObject{{"content", content}, {"style", "lines"}}, 1, bytes},
        {"CRLF lines", QJsonObject{{"content", content}, {"style", "crlf"}}, 1, bytes},
        {"one line", QJsonObject{{"content", content}, {"style", "single"}}, 1, bytes},
        {"empty file", QJsonObject{{"content", ""}, {"style", "lines"}}, 1, ""},
        {"bad Base64", QJsonObject{{"content", "QUJD\n!!!!\n"}, {"style", "literal"}}, 0, "-"},
        {"half a quad", QJsonObject{{"content", "QUJDRA"}, {"style", "literal"}}, 0, "-"},
        {"bad character before one pad",
         QJsonObject{{"content", "QUJD\nQU*=\n"}, {"style", "literal"}}, 0, "-"},
        {"other name", QJsonObject{{"content", content}, {"filename", "x.bin"}}, 0, "-"},
    };
    startServer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Put back for each row, since a successful row replaces it and a refused one must be seen
        // to leave it.
        writeFile("f.bin", "old");
        server->setConfig(QJsonObject{{"files", QJsonObject{{"f.bin", row.entry}}}});
        EXPECT_EQ(theDownloadClient.downloadFile("p", "f.bin"), row.result);
        EXPECT_EQ(readFile("f.bin"), row.written == "-" ? "old" : row.written);
        // Anything else in the folder would be a temporary file left behind, after a success or a
        // refusal.
        EXPECT_EQ(workDirEntries(), std::vector<std::string>{"f.bin"});
    }
    // A reply that is refused is reported by the result alone; the box belongs to files that
    // cannot be written.
    EXPECT_TRUE(notifier.shown.isEmpty());
}

// A 50 MB file in Base64 lines makes a reply beyond the reading loop's usual bound; a download
// reply has a bound of its own that takes it.
TEST_F(UpdkitTest, ALargeFileDownloadsWhole) {
    // In Base64 this is 66,666,668 characters before any line breaks are counted.
    const std::size_t size = 50 * 1000 * 1000;
    startServer();
    // The server makes the content up from the size alone. The cast is there because JSON numbers
    // are held as doubles, which represent this value exactly.
    server->setConfig(QJsonObject{
        {"files", QJsonObject{{"big.bin", QJsonObject{{"size", static_cast<double>(size)}}}}}});
    ASSERT_EQ(theDownloadClient.downloadFile("p", "big.bin"), 1);
    const std::string written = readFile("big.bin");
    ASSERT_EQ(written.size(), size);
    // The first line and the closing END mark, together with the size checked above, show that
    // neither end was cut off; the bytes between them are not compared.
    EXPECT_EQ(written.substr(0, 64), std::string(63, 'a') + "\n");
    EXPECT_EQ(written.substr(size - 5), "\nEND\n");
    EXPECT_EQ(workDirEntries(), std::vector<std::string>{"big.bin"});
}

// A file name from an update must name an entry directly in the working directory. Separators of
// either kind, the dot names, an empty name and an embedded zero byte are turned down before a
// request is sent.
TEST_F(UpdkitTest, HostileFileNamesAreRefusedUnasked) {
    startServer();
    // With this folder present "a/b" would be a path that can be written, so its refusal has to
    // come from the check of the name and not from a missing folder.
    std::filesystem::create_directory("a");
    // The work folder's parent is shared with other programs: only a change there counts.
    const bool outsideExisted = std::filesystem::exists("../x");
    // The last name needs its length of 4, otherwise the string would end at the zero byte and be
    // the harmless name "n".
    for (const std::string& name :
         {std::string("../x"), std::string("/tmp/updkit-abs"), std::string("a/b"), std::string(""),
          std::string(".."), std::string("."), std::string("a\\b"), std::string("n\0ul", 4)}) {
        SCOPED_TRACE(name);
        // The server has content ready under the very name, so a client that did ask would get a
        // file to write, and the checks after the loop would see it.
        server->setConfig(QJsonObject{
            {"files",
             QJsonObject{{QString::fromStdString(name),
                          QJsonObject{{"content", QString::fromStdString(base64Of("evil"))}}}}}});
        EXPECT_EQ(theDownloadClient.downloadFile("p", name), 0);
    }
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(workDirEntries(), std::vector<std::string>{"a"});
    EXPECT_TRUE(std::filesystem::is_empty("a"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/updkit-abs"));
    // If the file was there before the test it may stay; what must not happen is that it appears.
    EXPECT_EQ(std::filesystem::exists("../x"), outsideExisted);
}

// A link in the file's place is replaced, never written through; a file that replaces a link
// to a file keeps that file's permission bits, without its set-id bits.
TEST_F(UpdkitTest, AWrittenFileReplacesALinkAndKeepsPermissions) {
    startServer();
    // Three cases: a link to a file, a plain file, and a link to a file with the set-user-id bit,
    // each replaced by the Base64 text "bmV3", which is "new".
    writeFile("target", "outside");
    ASSERT_EQ(::chmod("target", 0640), 0);
    ASSERT_EQ(::symlink("target", "link.bin"), 0);
    writeFile("prog", "old program");
    ASSERT_EQ(::chmod("prog", 0750), 0);
    writeFile("realtool", "old tool");
    ASSERT_EQ(::chmod("realtool", 04751), 0);
    ASSERT_EQ(::symlink("realtool", "tool"), 0);
    server->setConfig(
        QJsonObject{{"files", QJsonObject{{"link.bin", QJsonObject{{"content", "bmV3"}}},
                                          {"prog", QJsonObject{{"content", "bmV3"}}},
                                          {"tool", QJsonObject{{"content", "bmV3"}}}}}});
    // The expected modes are those of the files that stood there or were linked to. For tool,
    // 04751 becomes 0751: the new content must not inherit the right to run as the file's owner.
    const struct {
        const char* name;
        mode_t mode;
    } rows[] = {{"link.bin", 0640}, {"prog", 0750}, {"tool", 0751}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(theDownloadClient.downloadFile("p", row.name), 1);
        // Looks at the name itself without following it, which the reading below does; a link
        // written through would pass that reading.
        EXPECT_FALSE(std::filesystem::is_symlink(row.name));
        EXPECT_EQ(readFile(row.name), "new");
        struct stat st {};
        ASSERT_EQ(::stat(row.name, &st), 0);
        // The mask 07777 takes in the set-id and sticky bits; with 0777 a set-user-id bit that was
        // carried over would go unnoticed.
        EXPECT_EQ(st.st_mode & 07777, row.mode);
    }
    // The files behind the links keep their old content, so the new data went into files of their
    // own.
    EXPECT_EQ(readFile("target"), "outside");
    EXPECT_EQ(readFile("realtool"), "old tool");
}

// A folder in the file's place makes the rename fail: the folder stays, the Part's text is
// followed by the system's reason, and the reason is written out also when the box is not shown.
TEST_F(UpdkitTest, AFileThatCannotBeWrittenShowsTheBoxUnlessSilent) {
    startServer();
    // A regular file cannot be renamed over a directory; the system answers EISDIR, and that text
    // is expected both in the output and at the end of the box.
    std::filesystem::create_directory("busy.bin");
    writeFile("busy.bin/inside", "x");
    server->setConfig(
        QJsonObject{{"files", QJsonObject{{"busy.bin", QJsonObject{{"content", "bmV3"}}}}}});
    const std::string reason = std::strerror(EISDIR);
    // The same failure is run with and without silent mode: result, output and folder content must
    // agree, and the box is the one difference.
    for (int silent : {0, 1}) {
        SCOPED_TRACE(silent);
        notifier.shown.clear();
        theDownloadClient.setSilent(silent);
        testing::internal::CaptureStdout();
        EXPECT_EQ(theDownloadClient.downloadFile("p", "busy.bin"), 0);
        const std::string trace = testing::internal::GetCapturedStdout();
        EXPECT_NE(trace.find("\nwrite error: busy.bin: " + reason + "\n"), std::string::npos)
            << trace;
        // The temporary file has to be cleaned up after the failed rename too.
        EXPECT_EQ(workDirEntries(), std::vector<std::string>{"busy.bin"});
        EXPECT_EQ(readFile("busy.bin/inside"), "x");
        ASSERT_EQ(notifier.shown.size(), silent ? 0 : 1);
        if (!silent) {
            EXPECT_EQ(notifier.shown[0].icon, ANotifier::Icon::Critical);
            EXPECT_EQ(notifier.shown[0].buttons, QStringList{"&OK"});
            EXPECT_EQ(notifier.shown[0].text.toStdString(),
                      "Die Datei 'busy.bin' konnte nicht geschrieben werden!\n\n"
                      "Bitte stellen Sie sicher, dass sie über ausreichende\n"
                      "Berechtigungen verfügen (mind. Hauptbenutzer).\n\n"
                      "Bei Problemen wenden Sie sich an den Produktsupport\n"
                      "(https://www.webdesk.example/support).\n\n" +
                          reason);
        }
    }
}

TEST_F(UpdkitTest, ImageReplies) {
    // The eight signature bytes of a PNG file and 200 filler bytes. The content is compared as
    // bytes, so it need not be a picture that can be decoded.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x01');
    const QString data = QString::fromStdString(base64Of(png));
    struct Row {
        const char* name;
        QJsonValue image;
        int result;
        int id;
        std::string url;
        int seconds;
        std::string data; // "-": unchanged
    };
    // Id, url and seconds are handed out even when the picture fails and the result is 0. The
    // picture itself differs: a missing data field leaves the caller's bytes, while bad Base64
    // empties them. Id 0 means no picture, so its data is dropped and the result is 1. A reply
    // that is not XML ends the same way, with id 0 and the other values cleared.
    const Row rows[] = {
        {"new image",
         QJsonObject{{"imageid", "5"}, {"imageurl", "u"}, {"seconds", "30"}, {"data", data}}, 1, 5,
         "u", 30, png},
        {"id 0 ignores data",
         QJsonObject{{"imageid", "0"}, {"imageurl", "u0"}, {"seconds", "9"}, {"data", data}}, 1, 0,
         "u0", 9, ""},
        {"no data", QJsonObject{{"imageid", "6"}, {"imageurl", "u6"}, {"seconds", "3"}}, 0, 6, "u6",
         3, "-"},
        {"bad Base64",
         QJsonObject{{"imageid", "8"}, {"imageurl", "u8"}, {"seconds", "4"}, {"data", "****"}}, 0,
         8, "u8", 4, ""},
        {"not XML", QJsonValue("<<<"), 1, 0, "", 0, ""},
    };
    startServer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server->setConfig(QJsonObject{{"image", row.image}});
        // The starting values differ from the expected ones, so a value that the call does not set
        // is noticed.
        int id = 3;
        std::string url = "old", bytes = "old";
        int seconds = -1;
        EXPECT_EQ(theDownloadClient.getImage(&id, &url, &seconds, &bytes), row.result);
        EXPECT_EQ(id, row.id);
        EXPECT_EQ(url, row.url);
        EXPECT_EQ(seconds, row.seconds);
        EXPECT_EQ(bytes, row.data == "-" ? "old" : row.data);
    }
}

// Without a reply each call falls back in its own way: the timestamp and the download return 0,
// the version check returns 1 with the old acceptance cleared, and the image call returns 1 with
// id 0.
TEST_F(UpdkitTest, ASilentServerEndsInATimeOut) {
    startServer();
    // Must be set before the first call, or the calls would wait for the usual reply time.
    updkitTimings().replyTimeoutMs = 300;
    server->setConfig(
        QJsonObject{{"silent", QJsonArray{"timestamp", "clientversion", "download", "image"}}});
    const auto begin = std::chrono::steady_clock::now();
    std::string stamp;
    EXPECT_EQ(theUpdateClient.getTimestamp(&stamp), 0);
    theDownloadClient.setUpdateAccepted(1);
    EXPECT_EQ(theUpdateClient.checkClientVersion("p", "1", &theDownloadClient, 0), 1);
    EXPECT_EQ(theDownloadClient.isUpdateAccepted(), 0);
    EXPECT_EQ(theDownloadClient.downloadFile("p", "f"), 0);
    int id = 1;
    std::string url, data;
    int seconds = 1;
    EXPECT_EQ(theDownloadClient.getImage(&id, &url, &seconds, &data), 1);
    EXPECT_EQ(id, 0);
    // Four waits of 300 ms come to about 1.2 seconds. The bound is wide so that a slow machine
    // does not fail the test, while a call that hangs for long still does.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_EQ(workDirEntries(), std::vector<std::string>{});
}

// Either certificate ends the connection before a request is sent, which the server's empty list
// confirms. The version check returns 0 here, not the 1 it gives for a time-out or a broken reply,
// so a caller can tell a server that failed to identify itself from one that has no usable answer.
TEST_F(UpdkitTest, ServersThatCannotProveTheirNameAreRefused) {
    struct Row {
        const char* name;
        const char* cert;
    };
    for (const Row& row : {Row{"untrusted", "self"}, Row{"wrong host", "other"}}) {
        SCOPED_TRACE(row.name);
        startServer(row.cert);
        std::string stamp;
        EXPECT_EQ(theUpdateClient.getTimestamp(&stamp), 0);
        theDownloadClient.setUpdateAccepted(1);
        EXPECT_EQ(theUpdateClient.checkClientVersion("p", "1", &theDownloadClient, 0), 0);
        EXPECT_EQ(theDownloadClient.downloadFile("p", "f"), 0);
        EXPECT_EQ(theUpdateClient.probePort("localhost", server->port(), 1), 0);
        EXPECT_TRUE(server->requests().empty());
    }
    // The same probe against the matching certificate succeeds, which shows that the zeros above
    // come from the certificates and not from the port or the host.
    startServer("host");
    EXPECT_EQ(theUpdateClient.probePort("localhost", server->port(), 1), 1);
}

} // namespace
