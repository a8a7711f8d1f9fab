#pragma once

#include <QEvent>
#include <QMutex>
#include <QString>
#include <QVariantList>

// The one custom event of the GUI: forms and worker threads post it to the main window with a
// code (from 1500 on), a text and further values. Receivers tell it apart with dynamic_cast.
class TPXUserEvent : public QEvent {
public:
    static constexpr QEvent::Type eventType = QEvent::User;

    TPXUserEvent(int code, QString text);
    ~TPXUserEvent() override;

    // Replaces the text while another thread may be reading it.
    void setText(QString newText);

    QMutex mutex;
    int code;
    QString text;
    QVariantList values;
};
