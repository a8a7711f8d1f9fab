// Records the TPXUserEvents that reach it, oldest first. It stands in for whatever a piece posts
// or sends its events to: the main window that a worker thread reports to (EventRecorder), the
// page stack that is a page's parent (PageEventRecorder), or, given an object to watch, the main
// window as the event filter of that object.
#pragma once

#include "tpxuserevent.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

template <class Base> class EventRecorderOn : public Base {
public:
    struct Entry {
        int code = 0;
        QString text;
    };

    EventRecorderOn() = default;
    explicit EventRecorderOn(QObject* watched) { watched->installEventFilter(this); }

    bool event(QEvent* e) override { return record(e) || Base::event(e); }
    bool eventFilter(QObject* watched, QEvent* e) override {
        return record(e) || Base::eventFilter(watched, e);
    }

    QList<int> codes() const {
        QList<int> all;
        for (const Entry& entry : received)
            all.append(entry.code);
        return all;
    }
    bool has(int code) const { return codes().contains(code); }
    QList<Entry> withCode(int code) const {
        QList<Entry> found;
        for (const Entry& entry : received)
            if (entry.code == code)
                found.append(entry);
        return found;
    }

    QList<Entry> received;
    // Runs inside the delivery, as the main window's handler would.
    std::function<void(const Entry&)> whileHandling;

private:
    bool record(QEvent* e) {
        auto* userEvent = dynamic_cast<TPXUserEvent*>(e);
        if (!userEvent)
            return false;
        Entry entry{userEvent->code, userEvent->text};
        received.append(entry);
        if (whileHandling)
            whileHandling(entry);
        return true;
    }
};

using EventRecorder = EventRecorderOn<QObject>;
using PageEventRecorder = EventRecorderOn<QWidget>;
