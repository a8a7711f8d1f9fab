// The update library's helpers for Qt types, files and folders, and its dump and error texts.
#include "tpxcanvasrectangle.h"
#include "updkitfixture.h"
#include "updkitqtools.h"
#include "updkittoolbox.h"

#include <QColor>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QPixmap>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The result is what follows the last slash, so a path that ends in one has an empty file name.
TEST(UpdkitQtTools, FileNameOf) {
    const struct {
        const char* name;
        QString path, expected;
    } rows[] = {
        {"absolute", "/a/b/c.txt", "c.txt"},
        {"bare name", "c.txt", "c.txt"},
        {"folder with slash", "/a/b/", ""},
        {"empty", "", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(fileNameOf(row.path), row.expected) << row.name;
}

// Timestamps are 14 digits, year to second. Twenty seconds before 2005-03-01 00:00:10 is 23:59:50
// on 28 February, but on 29 February in 2004. Input that is not 14 digits or not a real date gives
// an empty string, and so does a result before year 0.
TEST(UpdkitQtTools, SubtractSecondsIsCalendarCorrect) {
    const struct {
        const char* name;
        std::string timestamp;
        int seconds;
        std::string expected;
    } rows[] = {
        {"over the end of February", "20050301000010", 20, "20050228235950"},
        {"leap day", "20040301000010", 20, "20040229235950"},
        {"over the year", "20060101000000", 1, "20051231235959"},
        {"a day", "20050315120000", 86400, "20050314120000"},
        {"negative seconds add", "20050228235950", -20, "20050301000010"},
        {"nothing", "20050301000010", 0, "20050301000010"},
        {"13 digits", "2005030100001", 20, ""},
        {"a letter", "2005030100001x", 20, ""},
        {"no such date", "20050230000000", 1, ""},
        {"before year 0", "00000101000000", 1, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(subtractSeconds(row.timestamp, row.seconds), row.expected) << row.name;
}

TEST(UpdkitQtTools, ImageAsHexTextAndBack) {
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(QColor(200, 20, 20));
    const QString hex = TPXCanvasRectangle::imageToHexString(image);
    // A JPEG file starts with its SOI marker; the text is upper-case hex throughout.
    EXPECT_TRUE(hex.startsWith("FFD8FF")) << hex.left(16).toStdString();
    // Two digits stand for one byte, so an odd length would mean that a leading zero was lost.
    EXPECT_EQ(hex.size() % 2, 0);
    EXPECT_EQ(hex, hex.toUpper());

    const QImage back = imageFromHexString(hex);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), image.size());
    const QColor pixel = back.pixelColor(8, 4);
    // JPEG is lossy, so the colour comes back close to 200, 20, 20 but not exactly; 12 is the
    // deviation allowed.
    EXPECT_NEAR(pixel.red(), 200, 12);
    EXPECT_NEAR(pixel.green(), 20, 12);

    EXPECT_EQ(TPXCanvasRectangle::imageToHexString(QImage()), QString());
    EXPECT_TRUE(imageFromHexString("").isNull());
    // Valid hex whose bytes are no image gives a null image, the same as empty text.
    EXPECT_TRUE(imageFromHexString("00112233445566778899").isNull());
}

TEST(UpdkitQtTools, BarcodeBars) {
    const struct {
        const char* name;
        QString pattern;
        int height, narrow;
        float factor;
        std::vector<int> bars; // widths, left to right; black at even positions
    } rows[] = {
        {"narrow and wide", "0101", 10, 2, 2.5f, {2, 5, 2, 5}},
        {"factor cut to a whole number", "1", 5, 3, 1.5f, {4}},
        {"any character but 0 is wide", "0xA0", 3, 1, 3.0f, {1, 3, 3, 1}},
        {"empty pattern", "", 4, 2, 2.0f, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts at a size that none of the rows expect, so the function has to replace the pixmap
        // to pass.
        QPixmap pixmap(1, 1);
        EXPECT_EQ(drawBarcode(row.pattern, row.height, row.narrow, row.factor, &pixmap), 0);
        int width = 0;
        for (int bar : row.bars)
            width += bar;
        EXPECT_EQ(pixmap.width(), width);
        if (width == 0)
            continue;
        EXPECT_EQ(pixmap.height(), row.height);
        const QImage image = pixmap.toImage();
        int x = 0;
        for (std::size_t i = 0; i < row.bars.size(); ++i) {
            const QColor expected = i % 2 == 0 ? Qt::black : Qt::white;
            // The first and last column of a bar are looked at in the bottom row, so a bar shifted
            // by a pixel or drawn too short is caught.
            for (int at : {x, x + row.bars[i] - 1})
                EXPECT_EQ(image.pixelColor(at, row.height - 1), expected) << "bar " << i;
            x += row.bars[i];
        }
    }
    QPixmap tooWide(1, 1);
    // 20000 wide bars of 4 pixels would need 80000 pixels; the outcome is a null pixmap and not a
    // barcode that is cut off.
    drawBarcode(QString(20000, '1'), 5, 2, 2.0f, &tooWide);
    EXPECT_TRUE(tooWide.isNull());
    EXPECT_EQ(drawBarcode("01", 5, 2, 2.0f, nullptr), 0);
}

// Hidden files and nested folders go with the tree, but a link inside it is removed as a link: the
// folder it points at keeps its content.
TEST(UpdkitQtTools, RemoveDirRemovesTheTreeButNotWhatLinksPointAt) {
    nettest::TempWorkDir workDir;
    const QString cwd = QDir::currentPath();
    fs::create_directories("tree/sub/deeper");
    fs::create_directories("outside");
    writeFile("tree/a", "1");
    writeFile("tree/.hidden", "2");
    writeFile("tree/sub/deeper/b", "3");
    writeFile("outside/keep", "4");
    // The target is made absolute because a relative one would be resolved from tree/sub, where
    // there is no folder of that name.
    fs::create_directory_symlink(fs::absolute("outside"), "tree/sub/link");
    writeFile("plain", "5");

    const struct {
        const char* name;
        QString path;
        int result, errorNo;
    } rows[] = {
        {"missing folder", "nothing", 0, 6},
        {"a file", "plain", 0, 6},
        {"empty path", "", 0, 6},
        {"the tree", "tree", 1, 0},
    };
    for (const auto& row : rows) {
        int errorNo = -1;
        EXPECT_EQ(removeDir(row.path, &errorNo), row.result) << row.name;
        EXPECT_EQ(errorNo, row.errorNo) << row.name;
        EXPECT_EQ(QDir::currentPath(), cwd) << row.name;
    }
    EXPECT_FALSE(fs::exists("tree"));
    EXPECT_EQ(readFile("outside/keep"), "4");
    EXPECT_TRUE(fs::exists("plain"));
}

// Runs the copy through its outcomes and the error number that goes with each. The replace flag
// lets an old file be overwritten but not a folder, and createDirectories makes the missing
// parents, which fails where a parent is a regular file, as in src/t10.
TEST(UpdkitQtTools, CopyFile) {
    nettest::TempWorkDir workDir;
    const std::string big(20000, 'x'); // more than two blocks
    const struct {
        const char* name;
        std::string before; // the target's content before, "" for none, "<dir>" for a folder
        QString source, target;
        int replace, createDirectories;
        int result, errorNo;
        std::string after;
    } rows[] = {
        {"new target", "", "src", "t1", 0, 0, 1, 0, big},
        {"existing target kept", "old", "src", "t2", 0, 0, 0, 13, "old"},
        {"existing target replaced", "old", "src", "t3", 1, 0, 1, 0, big},
        {"target is a folder", "<dir>", "src", "t4", 1, 0, 0, 12, ""},
        {"missing source", "", "nothing", "t5", 1, 0, 0, 1, ""},
        {"source is a folder", "", "d", "t6", 1, 0, 0, 1, ""},
        {"missing folders made", "", "src", "new/a/b/t7", 0, 1, 1, 0, big},
        {"missing folders not made", "", "src", "none/t8", 0, 0, 0, 2, ""},
        {"absolute target", "", "src", QDir::currentPath() + "/abs/t9", 0, 1, 1, 0, big},
        {"folders made below a file", "", "src", "src/t10", 0, 1, 0, 5, ""},
    };
    writeFile("src", big);
    fs::create_directory("d");
    const QString cwd = QDir::currentPath();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string target = row.target.toStdString();
        if (row.before == "<dir>")
            fs::create_directory(target);
        else if (!row.before.empty())
            writeFile(target, row.before);
        int errorNo = -1;
        EXPECT_EQ(copyFile(row.source, row.target, &errorNo, row.replace, row.createDirectories),
                  row.result);
        EXPECT_EQ(errorNo, row.errorNo);
        // An empty after means that no target file may exist, so a failed copy must not leave a
        // partial one. The row with the folder is left out of that check, since its target exists
        // from the start.
        if (!row.after.empty()) {
            EXPECT_EQ(readFile(target), row.after);
        } else if (row.before != "<dir>") {
            EXPECT_FALSE(fs::exists(target));
        }
        // Relative paths and missing folders must be handled without leaving the process in
        // another working directory.
        EXPECT_EQ(QDir::currentPath(), cwd);
    }
    // No temporary file stays beside the targets.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find('.'), std::string::npos) << entry.path();
}

// The map is emptied first, so "old" disappears. Of the two a elements the later wins, b collects
// the text of its nested element as "xy", the loose text between elements is skipped, and an empty
// element gives an empty value. A null node still returns 1 and leaves an empty map.
TEST(UpdkitQtTools, DomElementsAndMaps) {
    QDomDocument source;
    ASSERT_TRUE(source.setContent(QString("<r><a>1</a><b>x<c>y</c></b>text<a>2</a><e/></r>")));
    std::map<std::string, std::string> map{{"old", "gone"}};
    EXPECT_EQ(childElementsToMap(map, source.documentElement()), 1);
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "2"}, {"b", "xy"}, {"e", ""}}));
    EXPECT_EQ(childElementsToMap(map, QDomNode()), 1);
    EXPECT_TRUE(map.empty());

    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString("<d><x/></d>")));
    // The new elements go after the existing x, in the map's key order, so a comes before b
    // although b is listed first. The ampersand is escaped when the document is written out.
    EXPECT_EQ(appendMapToDocument(document, {{"b", "2 & 3"}, {"a", "1"}}), 1);
    EXPECT_EQ(document.toString(-1), "<d><x/><a>1</a><b>2 &amp; 3</b></d>");
}

// A line holds 16 bytes, so the 18 bytes continue at offset 0010 with the last two. In the text
// half 0x01, 0x80 and 0xFF appear as ".-.", while 0x7F is put out as it is. Level 99 still prints
// and level 100 prints nothing.
TEST(UpdkitToolboxText, PrintDump) {
    const unsigned char bytes[] = {'A', 'B', 0x01, 0x7F, 0x80, ' ', '0', '1', '2',
                                   '3', '4', '5',  '6',  '7',  '8', '9', 'x', 0xFF};
    const struct {
        const char* name;
        unsigned length;
        int level;
        std::string expected;
    } rows[] = {
        {"two lines", 18, 0,
         "ascii:\n0000 : A  B  .-.\x7f  .-.   0  1  2  3  4  5  6  7  8  9  \n0010 : x  .-.\n"
         "hex:\n0000 : 41 42 01 7F 80 20 30 31 32 33 34 35 36 37 38 39 \n0010 : 78 FF \n"},
        {"no bytes", 0, 0, "ascii:\n\nhex:\n\n"},
        {"level 99", 1, 99, "ascii:\n0000 : A  \nhex:\n0000 : 41 \n"},
        {"level 100", 18, 100, ""},
    };
    for (const auto& row : rows) {
        testing::internal::CaptureStdout();
        printDump(bytes, row.length, row.level);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.expected) << row.name;
    }
}

TEST(UpdkitToolboxText, LastErrorTextAndWindowsNames) {
    char buffer[128] = "untouched";
    errno = ENOENT;
    const std::string expected = std::string(std::strerror(ENOENT)) + " (0x2)";
    EXPECT_EQ(std::string(getLastErrorText(buffer, sizeof buffer)), expected);
    errno = EACCES;
    // Too small for the text and its code: an empty buffer.
    const int tight = static_cast<int>(std::strlen(std::strerror(EACCES))) + 13;
    EXPECT_EQ(std::string(getLastErrorText(buffer, tight)), "");
    // Set again because the calls in between may have changed errno, and the function reads it
    // when called.
    errno = EACCES;
    EXPECT_EQ(std::string(getLastErrorText(buffer, tight + 1)),
              std::string(std::strerror(EACCES)) + " (0xd)");
    EXPECT_EQ(getLastErrorText(nullptr, 10), nullptr);

    const struct {
        int version;
        int result;
        const char* name;
    } rows[] = {{1, 1, "win95"},    {2, 1, "win98"},   {3, 1, "winme"},
                {4, 1, "winnt351"}, {5, 1, "winnt40"}, {6, 1, "win2k"},
                {7, 1, "winxp"},    {0, 0, ""},        {8, 0, ""}};
    for (const auto& row : rows) {
        // The old value must go in both cases: versions 1 to 7 put in their name, while 0 and 8
        // lie outside the table, return 0 and leave the string empty.
        std::string name = "before";
        EXPECT_EQ(windowsVersionName(name, row.version), row.result) << row.version;
        EXPECT_EQ(name, row.name) << row.version;
    }
}

} // namespace
