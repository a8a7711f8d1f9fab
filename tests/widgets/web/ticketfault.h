// What is wrong with the ticket that a request to an application carried, as a recording portal
// (recordingportal.h) and the web application peer saw them.
#pragma once

#include "recordingportal.h"
#include "webtestsupport.h"

#include <QSet>
#include <QString>

#include <string>

namespace portaltest {

// What is wrong with the ticket that request r carried, or nothing: it must be there, be new
// (seen holds those that went before), and have reached portal for user u1 and the given session
// before r reached the application. Both as the kernel stamped them on receipt, however late
// either peer read them; "before" has a margin far below what a registration after the request
// would show with a portal that answers late.
inline std::string ticketFault(nettest::Peer& portal, const webtest::Request& r,
                               const QString& sessionid, QSet<QString>& seen) {
    const QString ticket = r.headers.value("x-veskor-ticket");
    if (ticket.isEmpty())
        return "no ticket";
    if (seen.contains(ticket))
        return "a ticket that went out before: " + ticket.toStdString();
    seen.insert(ticket);
    const Registered at = registrationOf(portal, ticket);
    if (at.ticket.isEmpty())
        return "a ticket the portal never had: " + ticket.toStdString();
    if (at.userid != "u1" || at.sessionid != sessionid)
        return "a ticket of session " + at.sessionid.toStdString() + " of user " +
               at.userid.toStdString();
    if (at.arrived >= r.arrived + 0.01)
        return "a ticket that reached the portal " + std::to_string(at.arrived - r.arrived) +
               " s after its request";
    return {};
}

} // namespace portaltest
