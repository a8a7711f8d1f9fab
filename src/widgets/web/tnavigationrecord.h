#pragma once

#include "trequestrecord.h"

#include <QDeadlineTimer>
#include <QString>
#include <QUrl>

// One navigation that the screen decided for: what its request is to carry, for which session and
// logon, and until when. It goes with that navigation's request and with no other, and never once
// its logon has ended.
struct TNavigationRecord {
    // The navigation's key in its tab (TTabNavigations), given when it is first held, decided or
    // waits, and the number the document knows a navigation it holds by; 0 before.
    int number = 0;
    // A navigation that the top document holds and makes again itself, not the screen's own.
    bool byDocument = false;
    // Where its request goes, as the engine sends it: the host as the engine contacts it, and no
    // fragment.
    QUrl url;
    // The session it was decided for, the logon it was decided in (TCredentialGate::logon),
    // and its ticket (none when empty), registered for that session.
    QString sessionid;
    int logon = 0;
    QString ticket;
    // The ticket's age: a request that comes later than a ticket's life goes without it, since
    // the portal may have forgotten it.
    QDeadlineTimer fresh;
    // The registration of a ticket of its own that it waits for; 0 once it has ended, and for a
    // ticket that was ready.
    quint64 registration = 0;
    // The screen's own post of a form with the session fields in its body, which carries no
    // ticket.
    bool ownPost = false;

    // What its request carries of it: its logon, its session, its ticket and the ticket's life
    // (the session headers are the request's own).
    TRequestRecord carried() const {
        TRequestRecord record;
        record.logon = logon;
        record.sessionid = sessionid;
        record.ticket = !ticket.isEmpty();
        record.ticketEnds = fresh;
        return record;
    }
    // Whether the request that takes it still may: for its session, and as what it carries still
    // may go on (TRequestRecord::stillValid), in its logon and within the ticket's life.
    bool validFor(int currentLogon, const QString& currentSession) const {
        return sessionid == currentSession && carried().stillValid(currentLogon);
    }
    // The engine sends no fragment.
    static QUrl bare(const QUrl& url) { return url.adjusted(QUrl::RemoveFragment); }
};
