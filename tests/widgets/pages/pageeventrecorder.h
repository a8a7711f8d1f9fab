// Stands in for the main window's page stack: the parent a page posts or sends its events to.
#pragma once

#include "tpxuserevent.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

class PageEventRecorder : public QWidget {
public:
    struct Entry {
        int code = 0;
        QString text;
    };

    using QWidget::QWidget;

    bool event(QEvent* e) override {
        if (auto* userEvent = dynamic_cast<TPXUserEvent*>(e)) {
            Entry entry{userEvent->code, userEvent->text};
            received.append(entry);
            if (whileHandling)
                whileHandling(entry);
            return true;
        }
        return QWidget::event(e);
    }

    QList<int> codes() const {
        QList<int> all;
        for (const Entry& entry : received)
            all.append(entry.code);
        return all;
    }

    QList<Entry> received;
    // Runs inside the delivery, as the main window's handler would.
    std::function<void(const Entry&)> whileHandling;
};
