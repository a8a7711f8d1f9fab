#pragma once

#include <QDeadlineTimer>
#include <QString>

// What one request of a tab's page carried to a trusted application: the logon it was decided in
// (TCredentialGate::logon), the session its headers or body name, and whether it carried the
// session headers and a ticket, with the ticket's end of life counted from its registration at
// the portal. Every redirect of that request is checked against this, and against nothing else.
struct TRequestRecord {
    int logon = 0;
    QString sessionid;
    // The session and user id, in headers or in the body of the screen's own post.
    bool session = false;
    bool ticket = false;
    // When the portal may have forgotten the ticket.
    QDeadlineTimer ticketEnds;

    bool carries() const { return session || ticket; }
    // Whether a request that goes on with these credentials now still may: in the same logon,
    // and within the ticket's life. Where it goes is the credentials' own question.
    bool stillValid(int currentLogon) const {
        return logon == currentLogon && (!ticket || !ticketEnds.hasExpired());
    }
};
