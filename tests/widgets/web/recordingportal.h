// What a recording portal (tools/testservers/tcppeer.py record) has received: the ticket
// registrations, read back from its output.
#pragma once

#include "nettestsupport.h"
#include "portalmark.h"
#include "waituntil.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace portaltest {

// One registration as the portal received it: when it had it whole, on the system's monotonic
// clock in seconds, when its first bytes reached the system (the kernel's stamp, on the
// real-time clock, as Request::arrived), and what it named.
struct Registered {
    double at = 0;
    double arrived = 0;
    QString userid;
    QString sessionid;
    QString ticket;
};

// The registrations the portal has received so far, in order.
inline std::vector<Registered> registered(nettest::Peer& portal) {
    portal.process().waitForOutput("\x01", 0);
    const std::string& out = portal.process().output();
    std::istringstream in(out.substr(0, out.rfind('\n') + 1));
    std::vector<Registered> found;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("RECEIVED ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(9));
        Registered r;
        std::string hex;
        fields >> r.at >> hex >> r.arrived;
        const QString body =
            QString::fromLatin1(QByteArray::fromHex(QByteArray::fromStdString(hex)));
        const auto element = [&](const QString& name) {
            return QRegularExpression("<" + name + ">(.*)</" + name + ">").match(body).captured(1);
        };
        r.userid = element("userid");
        r.sessionid = element("sessionid");
        r.ticket = element("ticket");
        // A test's own mark (portalmark.h) is no registration.
        if (!r.ticket.isEmpty())
            found.push_back(r);
    }
    return found;
}

// The registration of ticket as the portal received it, once it has; an empty one when it never
// came within the wait.
inline Registered registrationOf(nettest::Peer& portal, const QString& ticket) {
    Registered found;
    waitUntil([&] {
        const std::vector<Registered> all = registered(portal);
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const Registered& g) { return g.ticket == ticket; });
        if (it != all.end())
            found = *it;
        return it != all.end();
    });
    return found;
}

// Now on the clock of the portal's time stamps.
inline double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace portaltest
