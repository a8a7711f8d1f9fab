// The launcher's window with a record of every event its dispatcher receives, and with the
// reader list replaceable where the virtual readers cannot show a case (they are always two).
#pragma once

#include "talmwebdesk.h"
#include "tguiconnector.h"
#include "tpxuserevent.h"
#include "waituntil.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class RecordingWebDesk : public TALMWebDesk {
public:
    // startPage: the launcher's start page, which the first tab opens at.
    explicit RecordingWebDesk(const QString& startPage = QString())
        : TALMWebDesk(nullptr, nullptr, {}, startPage) {}

    using FWebDesk::configFilePath;
    using FWebDesk::guiConnector;

    std::vector<std::pair<int, QString>> events;
    // The window's state as each event arrived, beside events.
    std::vector<int> statesOnArrival;
    std::optional<std::vector<std::string>> fakeReaders;
    // Runs as each event arrives, before it is handled.
    std::function<void(int code)> onEvent;

    QToolButton* button(const char* name) { return findChild<QToolButton*>(name); }
    QAction* action(const char* name) { return findChild<QAction*>(name); }
    QToolBar* toolbar(const char* name) { return findChild<QToolBar*>(name); }
    QWidget* currentPage() {
        return findChild<QStackedWidget*>(QStringLiteral("WidgetStack"))->currentWidget();
    }
    bool filter(QEvent* event) { return eventFilter(this, event); }

    // Waits until an event with this code has arrived; its text, or nullopt at the deadline.
    std::optional<QString> waitForEvent(int code) {
        std::optional<QString> text;
        waitUntil([&] {
            for (const auto& [c, t] : events)
                if (c == code)
                    text = t;
            return text.has_value();
        });
        return text;
    }

    // Waits until the pages of the later steps are made (they follow the first page's load);
    // the card page's box, when it finds no reader, has then been put up.
    bool waitForPages() {
        return waitUntil(
            [&] { return findChild<QWidget*>(QStringLiteral("fCardInfo")) != nullptr; });
    }

    // The state the first event with this code led to: the state as the next event arrived, or
    // the current one. The card watch may already have moved the window on.
    int stateAfter(int code) {
        // A test may clear events; the states of the cleared ones stay in front.
        const std::size_t cleared = statesOnArrival.size() - events.size();
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].first == code)
                return i + 1 < events.size() ? statesOnArrival[cleared + i + 1] : getState();
        return -1;
    }

protected:
    void customEvent(QEvent* event) override {
        if (auto* user = dynamic_cast<TPXUserEvent*>(event)) {
            events.emplace_back(user->code, user->text);
            statesOnArrival.push_back(getState());
            if (onEvent)
                onEvent(user->code);
        }
        TALMWebDesk::customEvent(event);
    }
    std::vector<std::string> readerNames() override {
        return fakeReaders ? *fakeReaders : TALMWebDesk::readerNames();
    }
};

// Runs a test in a folder of its own, so config.xml is the test's.
class InTemporaryFolder {
public:
    // translations: the folder of the built fai_*.qm files, copied in so the window finds them.
    explicit InTemporaryFolder(const QString& translations = QString())
        : previous(QDir::currentPath()) {
        QDir::setCurrent(folder.path());
        if (translations.isEmpty())
            return;
        for (const QString& name : QDir(translations).entryList({QStringLiteral("fai_*.qm")}))
            QFile::copy(translations + QLatin1Char('/') + name, folder.filePath(name));
    }
    ~InTemporaryFolder() { QDir::setCurrent(previous); }
    void writeConfig(const QByteArray& content) {
        QFile file(folder.filePath(QStringLiteral("config.xml")));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    QTemporaryDir folder;

private:
    QString previous;
};

inline const QByteArray configTemplate =
    "<!DOCTYPE config><config><server><portal><host/><port/></portal></server><card>"
    "<readername/></card></config>";

inline QByteArray configWithReader(const QByteArray& reader) {
    return "<!DOCTYPE config><config><server><portal><host/><port/></portal></server><card>"
           "<readername>" +
           reader + "</readername></card></config>";
}
