// A notifier for tests: records every box and answers it from a queue, so no test waits for a
// person. Install it for the lifetime of a test; it uninstalls itself when destroyed.
#pragma once

#include "anotifier.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <functional>

class RecordingNotifier : public ANotifier {
public:
    RecordingNotifier() { ANotifier::install(this); }
    ~RecordingNotifier() override { ANotifier::install(nullptr); }

    int show(const Message& message) override {
        int answer;
        {
            QMutexLocker lock(&mutex);
            shown.append(message);
            answer = answers.isEmpty() ? message.defaultButton : answers.takeFirst();
        }
        // Outside the lock: what runs while the box is up may show another.
        if (whileShown)
            whileShown(message);
        return answer;
    }

    bool askText(QWidget*, const QString& caption, const QString& label, QString& text) override {
        QMutexLocker lock(&mutex);
        Message asked;
        asked.caption = caption;
        asked.text = label;
        shown.append(asked);
        if (textAnswers.isEmpty())
            return false;
        text = textAnswers.takeFirst();
        return true;
    }

    QList<Message> messages() {
        QMutexLocker lock(&mutex);
        return shown;
    }

    QMutex mutex;
    QList<Message> shown;
    QList<int> answers;         // button indexes, first used first
    QList<QString> textAnswers; // answers to askText; none left = cancelled
    // Runs while a box is up, before it is answered: a modal box's event loop, a user who
    // takes a while.
    std::function<void(const Message&)> whileShown;
};
