#pragma once

#include <QEvent>
#include <QMutex>
#include <QString>

// What the gui-server connector posts to the main window: 3 when a request has arrived, 4 when
// its thread has ended after an error. It has the custom events' type number but is not a
// TPXUserEvent, so the window's event filter tells the two apart by their class.
class TGUIRequestEvent : public QEvent {
public:
    static constexpr int requestArrived = 3;
    static constexpr int connectorEnded = 4;

    TGUIRequestEvent(int code, QString text);
    ~TGUIRequestEvent() override;

    int getCode();

    QMutex mutex;
    int code;
    QString text;
};
