// The pages that list the card readers, beside a private pcscd with vpcd's two readers.
#include "eventrecorder.h"
#include "fabout.h"
#include "fconfig.h"
#include "recordingnotifier.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QDomDocument>
#include <gtest/gtest.h>

namespace {

const QString reader0 = QStringLiteral("Virtual PCD 00 00");
const QString reader1 = QStringLiteral("Virtual PCD 00 01");

// The name replaces %1 unescaped, so it must hold no XML markup characters. An empty reader still
// yields a readername element, only without text.
QDomDocument configWithReader(const QString& reader) {
    QDomDocument doc;
    doc.setContent(QStringLiteral("<config><server><portal><host>h</host><port>1</port></portal>"
                                  "</server><card><readername>%1</readername></card></config>")
                       .arg(reader));
    return doc;
}

// getConfigDocument fills the empty document. If card or readername is missing, the lookup gives a
// null element whose text() is empty, so a wrong structure shows as an empty string, not a crash.
QString chosenReader(FConfig& page) {
    QDomDocument doc;
    page.getConfigDocument(doc);
    return doc.documentElement().firstChildElement("card").firstChildElement("readername").text();
}

class SettingsPage : public testing::Test {
protected:
    RecordingNotifier notifier;
    // Must stay declared before page: members are initialised in declaration order, and page's
    // initialiser takes the address of stack.
    PageEventRecorder stack;
    FConfig* page = new FConfig(&stack, "fConfig");
};

TEST_F(SettingsPage, ListsTheReadersAndPreselectsTheConfiguredOne) {
    struct Row {
        const char* name;
        QString configured;
        QString label;
        QString selected;
    };
    // The rows share one page, so a count of 2 each time also shows that refilling replaces the
    // old entries. In the last row label and selection differ: the label keeps the configured name
    // while the box falls back to the first reader.
    const Row rows[] = {
        {"second reader configured", reader1, reader1, reader1},
        {"first reader configured", reader0, reader0, reader0},
        {"no reader configured", "", reader0, reader0},
        {"configured reader not attached", "Gone Reader 00 00", "Gone Reader 00 00", reader0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDomDocument config = configWithReader(row.configured);
        EXPECT_EQ(page->fillReaderList(config), 1);
        ASSERT_EQ(page->CBReader->count(), 2);
        EXPECT_EQ(page->CBReader->itemText(0), reader0);
        EXPECT_EQ(page->CBReader->itemText(1), reader1);
        EXPECT_EQ(page->TLCurrentReader->text(), row.label);
        EXPECT_EQ(page->CBReader->currentText(), row.selected);
        // Accepting without a change keeps what was selected.
        stack.received.clear();
        page->PBOk->click();
        EXPECT_EQ(chosenReader(*page), row.selected);
        QApplication::processEvents();
        // An ASSERT, because received[0] is read next. Exactly one code is expected since received
        // was cleared for this row.
        ASSERT_EQ(stack.codes(), QList<int>{WebDeskEvent::pageOk});
        EXPECT_EQ(stack.received[0].text, FConfig::configTemplate);
    }
    EXPECT_TRUE(notifier.shown.isEmpty());
}

TEST_F(SettingsPage, AcceptingTwiceBuildsTheDocumentAfreshFromTheTemplate) {
    QDomDocument config = configWithReader(reader0);
    page->fillReaderList(config);
    page->CBReader->setCurrentIndex(1);
    page->PBOk->click();
    page->PBOk->click();
    QDomDocument doc;
    page->getConfigDocument(doc);
    const QDomElement readername =
        doc.documentElement().firstChildElement("card").firstChildElement("readername");
    // Had the second click added to the first result, readername would hold two text nodes and
    // text() would join both names.
    EXPECT_EQ(readername.childNodes().count(), 1);
    EXPECT_EQ(readername.text(), reader1);
    const QDomElement portal =
        doc.documentElement().firstChildElement("server").firstChildElement("portal");
    // The configuration passed in had host "h" and port "1"; neither is carried into the accepted
    // document.
    EXPECT_EQ(portal.firstChildElement("host").text(), QString());
    EXPECT_EQ(portal.firstChildElement("port").text(), QString());
    QApplication::processEvents();
    EXPECT_EQ(stack.codes(), (QList<int>{WebDeskEvent::pageOk, WebDeskEvent::pageOk}));
}

TEST_F(SettingsPage, AbortIsPosted) {
    page->PBAbort->click();
    // Still empty right after the click: the event is posted and arrives once processEvents()
    // runs.
    EXPECT_TRUE(stack.received.isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(stack.codes(), QList<int>{WebDeskEvent::pageAborted});
}

TEST(AboutPageWithReaders, RefreshEmptiesTheVersionLabel) {
    FAbout page;
    EXPECT_EQ(page.TLCurrentReader->text(), "1,1,1,1");
    EXPECT_EQ(page.refreshReaderLabel(), 1);
    EXPECT_EQ(page.TLCurrentReader->text(), QString());
}

} // namespace
