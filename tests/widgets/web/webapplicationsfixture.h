// Fixture of the web-screen tests that enter applications from a start page: a trusted start
// page on localhost and applications on hosts of their own ("aN.localhost"), each with a session
// of its own and a base address /app/ that carries a ticket; /free/ on the same hosts carries
// nothing and waits for nothing. Tickets are registered at a recording portal.
#pragma once

#include "recordingportal.h"
#include "webscreenfixture.h"

#include <QDomDocument>
#include <QStringList>

#include <string>

namespace webtest {

class WebApplicationsTest : public WebScreenTest {
protected:
    // The rows ask that a held entry carry its ticket.
    LoadedMachineWaits waits;

    // A portal on loopback that records the tickets registered with it; its TLS handshakes take
    // handshakeDelay seconds.
    static nettest::Peer recordingPortal(const std::string& handshakeDelay = "0") {
        const std::string certs = WebEnvironment::instance->certs;
        return nettest::Peer({"record", "--cert", certs + "/host.pem", "--key", certs + "/host.key",
                              "--handshake-delay", handshakeDelay});
    }

    static QString host(int application) {
        return "a" + QString::number(application) + ".localhost";
    }
    static QString session(int application) { return "app-" + QString::number(application); }

    // Starts on the start page, trusts it and applications 0 .. count - 1, logs u1 on with
    // session s1 and registers tickets at portal.
    void start(nettest::Peer& portal, int count) { start(portal.port(), count); }
    void start(int portalPort, int count) {
        startOn(page("origin", "http", "localhost", "/start/"), 4);
        trustApplications(count);
        screen->setUserData("u1", "s1", 1);
        screen->setServerInfo("127.0.0.1", portalPort, 1);
    }
    // Trusts the start page and applications 0 .. count - 1, whose hosts take tickets.
    void trustApplications(int count) {
        QString xml = "<applications><profile><start><urls>" + app().url("/start/") +
                      "</urls></start><basis/></profile>";
        QStringList hosts;
        for (int i = 0; i < count; ++i) {
            hosts.append(host(i));
            xml += "<profile><start/><basis><urls>" + app().url("/app/", "http", host(i)) +
                   "</urls></basis><sessionid><urls>" + session(i) +
                   "</urls></sessionid></profile>";
        }
        xml += "</applications>";
        QDomDocument doc;
        doc.setContent(xml);
        ASSERT_EQ(screen->setTrustedApplications(doc.documentElement()), 1);
        screen->setTicketHosts(hosts);
        ticketHosts = hosts;
    }
    QStringList ticketHosts;
};

} // namespace webtest
