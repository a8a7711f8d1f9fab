/*
 * Checks TWebDeskConfig through its public calls: values read from a document, storing a reader
 * name, reading and writing the XML file, and choosing a translation file. Documents come in
 * either through setConfigDocument or from a file in a QTemporaryDir, and each test builds its own
 * objects, so the order of the tests does not matter. Reading and writing a file are expected to
 * return 1 on success and 0 on failure, and a failed read also puts a reason into its error
 * argument.
 */
#include "twebdeskconfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {
// The readername element is present but empty, so reading gives "" while setReaderName still finds
// an element to fill. There is no browser element, so getMaxTabs has to use its default.
const char* const settingsTemplate = "<!DOCTYPE config><config><server><portal><host/><port/>"
                                     "</portal></server><card><readername/></card></config>";

// EXPECT is used because gtest's ASSERT macros need a function returning void. A malformed literal
// fails the test, prints its text and still returns a document. The false turns namespace
// processing off.
QDomDocument parse(const QString& text) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(text, false)) << text.toStdString();
    return document;
}

// WriteOnly truncates, so a second call on the same path replaces the contents. The bytes are
// flushed when file goes out of scope, before the caller reads the path. A failed ASSERT leaves
// only this helper; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

TEST(TWebDeskConfig, ValuesReadFromTheDocument) {
    struct Row {
        const char* name;
        QString document;
        QString readerName;
        int maxTabs;
        QStringList ticketHosts;
    };
    // A missing or non-numeric maxtabs gives 2, but 0 and -3 come back unchanged, so callers get
    // no range check. In the last row the blank tickethost is skipped, " b.example " is trimmed,
    // and c.example is dropped because two hosts are already found.
    const Row rows[] = {
        {"template only", settingsTemplate, "", 2, {}},
        {"reader and tabs",
         "<config><card><readername>Virtual PCD 00 01</readername></card>"
         "<browser><maxtabs>5</maxtabs></browser></config>",
         "Virtual PCD 00 01",
         5,
         {}},
        {"tabs not a number",
         "<config><browser><maxtabs>x</maxtabs></browser></config>",
         "",
         2,
         {}},
        {"tabs zero", "<config><browser><maxtabs>0</maxtabs></browser></config>", "", 0, {}},
        {"tabs negative", "<config><browser><maxtabs>-3</maxtabs></browser></config>", "", -3, {}},
        {"other document element",
         "<settings><card><readername>R</readername></card></settings>",
         "R",
         2,
         {}},
        {"first of two card elements",
         "<config><card><readername>A</readername></card><card><readername>B</readername>"
         "</card></config>",
         "A",
         2,
         {}},
        {"ticket hosts, the first two that name one",
         "<config><browser><tickethost>apps.example</tickethost><tickethost> </tickethost>"
         "<tickethost> b.example </tickethost><tickethost>c.example</tickethost></browser>"
         "<tickethost>top.example</tickethost></config>",
         "",
         2,
         {"apps.example", "b.example"}},
    };
    for (const Row& row : rows) {
        // A new object for each row keeps a value of the previous document from hiding a missing
        // default.
        TWebDeskConfig config;
        config.setConfigDocument(parse(row.document));
        EXPECT_EQ(config.getReaderName(), row.readerName) << row.name;
        EXPECT_EQ(config.getMaxTabs(), row.maxTabs) << row.name;
        EXPECT_EQ(config.getTicketHosts(), row.ticketHosts) << row.name;
    }
}

TEST(TWebDeskConfig, ReadingTheFileReportsWhyItFailed) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    TWebDeskConfig config;
    QString error;
    // The temporary folder is still empty here, so the path does not exist.
    EXPECT_EQ(config.readConfigFile(path, error), 0);
    EXPECT_EQ(error, TWebDeskConfig::notFoundText);

    // An empty file exists but is not XML, so the reason changes from not found to invalid format.
    writeFile(path, "");
    EXPECT_EQ(config.readConfigFile(path, error), 0);
    EXPECT_EQ(error, TWebDeskConfig::invalidFormatText);

    // The closing tag does not match readername, which makes the XML malformed.
    writeFile(path, "<config><card><readername>R</read></card></config>");
    EXPECT_EQ(config.readConfigFile(path, error), 0);
    EXPECT_EQ(error, TWebDeskConfig::invalidFormatText);

    writeFile(path, settingsTemplate);
    // The text of the previous failure is still in error; clearing it lets the next check show
    // that a successful read adds none.
    error.clear();
    EXPECT_EQ(config.readConfigFile(path, error), 1);
    EXPECT_TRUE(error.isEmpty());
    QDomDocument copy;
    EXPECT_EQ(config.getConfigDocument(copy), 1);
    EXPECT_EQ(copy.documentElement().tagName(), "config");
}

TEST(TWebDeskConfig, SetReaderNameFillsAnEmptyElementAndReplacesText) {
    TWebDeskConfig config;
    EXPECT_EQ(config.setReaderName("R"), 0) << "no document held";
    QDomDocument none;
    EXPECT_EQ(config.getConfigDocument(none), 0);

    config.setConfigDocument(parse(settingsTemplate));
    // The element has no text node yet, so the first call has to create one. The second call has
    // to replace it: appending would give "Virtual PCD 00 00Virtual PCD 00 01".
    EXPECT_EQ(config.setReaderName("Virtual PCD 00 00"), 1);
    EXPECT_EQ(config.getReaderName(), "Virtual PCD 00 00");
    EXPECT_EQ(config.setReaderName("Virtual PCD 00 01"), 1);
    EXPECT_EQ(config.getReaderName(), "Virtual PCD 00 01");

    config.setConfigDocument(parse("<config><server/></config>"));
    // The result 1 says that a document is held, not that the name was stored.
    EXPECT_EQ(config.setReaderName("R"), 1);
    EXPECT_EQ(config.getReaderName(), "") << "without card/readername nothing is stored";
}

TEST(TWebDeskConfig, DocumentsAreDeepCopies) {
    TWebDeskConfig config;
    // Copies of a QDomDocument share one tree, so only a deep clone keeps later changes to given
    // out of config.
    QDomDocument given = parse(settingsTemplate);
    config.setConfigDocument(given);
    given.documentElement()
        .namedItem("card")
        .namedItem("readername")
        .appendChild(given.createTextNode("changed outside"));
    EXPECT_EQ(config.getReaderName(), "");

    // The same rule in the other direction: the document handed out must not be a way into the
    // held one.
    QDomDocument copy;
    config.getConfigDocument(copy);
    copy.documentElement()
        .namedItem("card")
        .namedItem("readername")
        .appendChild(copy.createTextNode("changed in the copy"));
    EXPECT_EQ(config.getReaderName(), "");
}

TEST(TWebDeskConfig, WrittenFileReadsBackAndAFailedWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    TWebDeskConfig config;
    config.setConfigDocument(
        parse("<!DOCTYPE config><config><card><readername/></card><extra a=\"1\"/></config>"));
    // The & and < have to be escaped on writing and restored on reading for the name to survive.
    config.setReaderName("Virtual PCD 00 01 & <more>");
    ASSERT_EQ(config.writeConfigFile(path), 1);

    TWebDeskConfig again;
    QString error;
    ASSERT_EQ(again.readConfigFile(path, error), 1);
    EXPECT_EQ(again.getReaderName(), "Virtual PCD 00 01 & <more>");
    QDomDocument copy;
    again.getConfigDocument(copy);
    EXPECT_FALSE(copy.documentElement().namedItem("extra").isNull()) << "unknown elements kept";

    // A write cut short (here by a file-size limit, which binds root too) reports failure and
    // leaves the old file as it was.
    signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privilege.
    rlimit small = before;
    // 16 bytes are fewer than the document needs, so the write breaks off part way.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    config.setReaderName("other");
    const int written = config.writeConfigFile(path);
    // The limit goes back before the result is checked, since it binds the whole process and would
    // also cut short files written later.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(written, 0);
    ASSERT_EQ(again.readConfigFile(path, error), 1);
    EXPECT_EQ(again.getReaderName(), "Virtual PCD 00 01 & <more>");
}

// The file is written as UTF-8: a declaration that named another encoding is rewritten, so the
// next start reads the same reader name.
TEST(TWebDeskConfig, WrittenFileDeclaresTheEncodingItIsWrittenIn) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    // The bytes e4, f6 and fc are the letters ä, ö and ü in ISO-8859-1, one byte each; the
    // expected name below spells them in UTF-8 with two bytes each.
    writeFile(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<config><card>"
                    "<readername>Leser \xe4\xf6\xfc</readername></card></config>");
    TWebDeskConfig config;
    QString error;
    ASSERT_EQ(config.readConfigFile(path, error), 1);
    EXPECT_EQ(config.getReaderName(), QString::fromUtf8("Leser \xc3\xa4\xc3\xb6\xc3\xbc"));
    ASSERT_EQ(config.writeConfigFile(path), 1);
    TWebDeskConfig again;
    ASSERT_EQ(again.readConfigFile(path, error), 1);
    EXPECT_EQ(again.getReaderName(), config.getReaderName());
}

// Qt reads "<?xm`?>" from a file but refuses what it writes for it: such a document is not
// written, so the old file stays.
TEST(TWebDeskConfig, DocumentThatWouldNotReadBackIsNotWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    writeFile(path, "<?xm`?>\n<config>2</config>\n");
    TWebDeskConfig config;
    QString error;
    ASSERT_EQ(config.readConfigFile(path, error), 1);
    const QString target = dir.filePath("written.xml");
    // The old content shows whether the refused write has already truncated or replaced the
    // target.
    writeFile(target, "old");
    EXPECT_EQ(config.writeConfigFile(target), 0);
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");
}

TEST(TWebDeskConfig, TranslationFileChoice) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    EXPECT_EQ(TWebDeskConfig::translationFile(folder, "", "de_DE"), "");
    writeFile(folder + "/fai_eng.qm", "x");
    EXPECT_EQ(TWebDeskConfig::translationFile(folder, "", "de_DE"), folder + "/fai_eng.qm")
        << "an empty language falls back to English";
    EXPECT_EQ(TWebDeskConfig::translationFile(folder, "fra", "de_DE"), "")
        << "a language asked for by name has no fallback";
    // Both files now exist, and the one for the locale wins over the English one.
    writeFile(folder + "/fai_de_DE.qm", "x");
    EXPECT_EQ(TWebDeskConfig::translationFile(folder, "", "de_DE"), folder + "/fai_de_DE.qm");
}
