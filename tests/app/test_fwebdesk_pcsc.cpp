// The window's reader choice and settings flow against a real pcscd with the two virtual
// readers. One window per process (the status bar's progress bar belongs to the first window),
// so CTest runs each case as a program run of its own.
#include "fconfig.h"
#include "recordingnotifier.h"
#include "recordingwebdesk.h"
#include "twebdeskconfig.h"
#include "webdeskevents.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace {

const QString reader0 = QStringLiteral("Virtual PCD 00 00");
const QString reader1 = QStringLiteral("Virtual PCD 00 01");

class FWebDeskPcsc : public testing::Test {
protected:
    RecordingNotifier notifier;
    InTemporaryFolder folder{QStringLiteral(TRANSLATIONS_DIR)};
};

TEST_F(FWebDeskPcsc, TwoReadersAndNoneConfigured) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    const auto text = window.waitForEvent(WebDeskEvent::stepFailed);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->isEmpty());
    EXPECT_EQ(window.getState(), WebDeskState::error);
    EXPECT_EQ(window.getReaderName(), QString());
}

TEST_F(FWebDeskPcsc, ExactNameThenSettingsWrittenAndReadBack) {
    folder.writeConfig("<!DOCTYPE config><config><server><portal><host>kept</host><port/>"
                       "</portal></server><card><readername>" +
                       reader0.toUtf8() + "</readername></card><extra a=\"1\"/></config>");
    RecordingWebDesk window;
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepDone));
    EXPECT_EQ(window.getState(), WebDeskState::waitingForCard);
    EXPECT_EQ(window.getReaderName(), reader0);

    // The settings button leads to the settings page, which lists both readers.
    window.findChild<QToolButton*>(QStringLiteral("tbConfig"))->click();
    ASSERT_TRUE(waitUntil([&] { return window.getState() == WebDeskState::settingsPage; }));
    auto* page = window.findChild<FConfig*>(QStringLiteral("fConfig"));
    ASSERT_EQ(window.currentPage(), page);
    ASSERT_EQ(page->CBReader->count(), 2);
    EXPECT_EQ(page->CBReader->currentText(), reader0);
    page->CBReader->setCurrentIndex(page->CBReader->findText(reader1));
    page->PBOk->click();

    // Accepted settings end the session and go back to waiting for a card in the new reader.
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::sessionFinished));
    ASSERT_TRUE(waitUntil([&] { return window.getState() == WebDeskState::waitingForCard; }));
    EXPECT_EQ(window.getReaderName(), reader1);
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, QStringLiteral("Information"));
    EXPECT_EQ(notifier.shown[0].text, QStringLiteral("Die Einstellungen wurden übernommen"));

    // The file holds the new reader and everything else of the old file; the page's empty
    // server settings are not taken over.
    TWebDeskConfig written;
    QString error;
    ASSERT_EQ(written.readConfigFile(window.configFilePath(), error), 1) << error.toStdString();
    EXPECT_EQ(written.getReaderName(), reader1);
    QDomDocument document;
    written.getConfigDocument(document);
    const QDomElement root = document.documentElement();
    EXPECT_EQ(root.namedItem("server").namedItem("portal").namedItem("host").toElement().text(),
              QStringLiteral("kept"));
    EXPECT_EQ(root.namedItem("extra").toElement().attribute("a"), QStringLiteral("1"));
}

} // namespace
