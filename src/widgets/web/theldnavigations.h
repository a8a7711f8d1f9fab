// Navigations that wait for a ticket of their own. A tab's navigation to an address that carries
// a ticket, when none is ready, is cancelled and held here while the ticket pool's thread
// registers its ticket at the portal; it goes again once the portal has the ticket, or without
// it once the registration failed or its bound passed, counted from when it was held, whatever
// comes after it. Holding is only a note: the window never waits. A control holds one navigation
// at most; a further navigation of the control, a stop, going back or forth, the control's end,
// a new logon and a logoff drop it, and a dropped navigation never goes. It goes from the event
// loop, never inside the caller. Used on one thread; the controls are any objects.
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class THeldNavigations : public QObject {
    Q_OBJECT
public:
    // Sends the navigation again with ticket, or with none when ticket is empty.
    using Go = std::function<void(const QString& ticket)>;

    explicit THeldNavigations(QObject* parent = nullptr);

    // Holds control's navigation until the registration of ticket (the pool's number for it)
    // has ended or boundMs have passed. A navigation that control held before is dropped.
    void hold(QObject* control, quint64 registration, const QString& ticket, int boundMs, Go go);
    // The navigation of control is dropped.
    void drop(const QObject* control);
    // Every navigation is dropped.
    void clear();
    bool waiting(const QObject* control) const;

public slots:
    // The registration has ended: its navigation goes, with its ticket when the portal got it.
    void registrationEnded(quint64 registration, bool sent);

signals:
    // A navigation was dropped, went without its ticket at its bound, or its control went
    // before the registration ended: its registration is no longer wanted.
    void dropped(quint64 registration);

private:
    struct Held {
        QPointer<QObject> control;
        quint64 registration = 0;
        QString ticket;
        QDeadlineTimer bound;
        Go go;
    };
    // The navigations whose bound has passed go without their ticket.
    void boundPassed();
    // Sets the timer for the earliest bound.
    void arm();

    QList<Held> held;
    QTimer bound;
};
