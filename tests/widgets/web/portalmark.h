// A recording portal (tools/testservers/tcppeer.py record) notes each registration once the
// client has closed its connection, in its own time, so on a busy machine its output lags behind.
// It notes a mark only once every connection it accepted before has ended, so a mark sent now and
// seen in its output stands after every registration that reached it before.
#pragma once

#include "nettestsupport.h"
#include "tconnection.h"

#include <QByteArray>

#include <string>

// Sends a mark to the portal on port (mode as the client's registrations use) and waits until the
// portal has noted it; false when it did not within timeoutMs.
inline bool portalCaughtUp(nettest::Peer& portal, int mode, int timeoutMs = 10000) {
    static int marks = 0;
    const std::string mark = "mark " + std::to_string(++marks);
    TConnection conn;
    conn.setDeadline(timeoutMs);
    const bool sent =
        conn.connect("127.0.0.1", portal.port(), mode, 1) && conn.write(mark, timeoutMs) == 1;
    conn.close();
    return sent && portal.process().waitForOutput(
                       QByteArray::fromStdString(mark).toHex().toStdString(), timeoutMs);
}
