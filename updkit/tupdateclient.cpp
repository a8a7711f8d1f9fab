/*
 * Asks the update server for its clock, for newer program versions and for configuration values.
 * setServer has to come first, since the host starts out empty and the port as 0. Each request
 * uses a connection of its own: exchangeRequest fills in the body, a TReplyDocument takes it over
 * and the fields are picked by name. A version check also drives the download client it is given,
 * from clearing the old offer through the user's answer to the list of files.
 */
#include "tupdateclient.h"

#include "pxtoolbox.h"
#include "tconnection.h"
#include "tdownloadclient.h"
#include "treplydocument.h"
#include "updkitbox.h"
#include "updkitprotocol.h"

#include <iostream>

namespace {

// The user's answer to an offered update: 1 declines. A silent check accepts.
int askAboutOffer(bool critical, int silent) {
    int answer = 0;
    if (!silent) {
        const QString common = QStringLiteral(
            "Der Update-Vorgang erfolgt vollautomatisch und kann einige Zeit in Anspruch "
            "nehmen.\nAm Ende des Vorgangs werden Sie informiert.");
        // The answer is the index of the button, so the order of the buttons matters: 0 accepts
        // and is the default, 1 declines and is also what Escape gives.
        if (critical)
            answer = showUpdkitBox(
                ANotifier::Icon::Question,
                QStringLiteral("Für das Programm ist ein KRITISCHES Update verfügbar.\nMöchten "
                               "Sie das Update jetzt installieren?\n\n") +
                    common,
                {QStringLiteral("&Ja, jetzt installieren"),
                 QStringLiteral("&Nein, Programm beenden")},
                0, 1);
        else
            answer = showUpdkitBox(
                ANotifier::Icon::Question,
                QStringLiteral("Für das Programm ist ein Update verfügbar.\nMöchten Sie das "
                               "Update jetzt herunterladen und installieren?\n\n") +
                    common,
                {QStringLiteral("&Ja"), QStringLiteral("&Nein")}, 0, 1);
    }
    std::cout << "msgRueck: " << answer << "\n" << std::flush;
    return answer;
}

} // namespace

TUpdateClient::TUpdateClient() = default;

void TUpdateClient::setServer(std::string newHost, int newPort, int newMode) {
    host = std::move(newHost);
    port = newPort;
    mode = newMode;
}

int TUpdateClient::fillFileList(std::string files, TDownloadClient* client) {
    // Each round hands over the name before the first comma and cuts it off together with the
    // comma. "a,b" adds a, then b after the loop, and returns 1; "a," adds a and returns 0; "a,,b"
    // also passes an empty name on.
    for (std::size_t comma = files.find(','); comma != std::string::npos; comma = files.find(',')) {
        client->addFile(files.substr(0, comma));
        files.erase(0, comma + 1);
    }
    if (files.empty())
        return 0;
    client->addFile(files);
    return 1;
}

// Works on its own arguments alone, so the server chosen with setServer stays as it is.
int TUpdateClient::probePort(std::string probeHost, int probePort, int probeMode) {
    TConnection conn;
    if (!conn.connect(std::move(probeHost), probePort, probeMode, 3))
        return 0;
    conn.close();
    return 1;
}

int TUpdateClient::getTimestamp(std::string* timestamp) {
    TConnection conn;
    std::string body;
    if (!exchangeRequest(conn, host, port, mode, "GET timestamp HTTP/1.0", {{"data", ""}}, false,
                         body))
        return 0;
    // The document is a temporary that ends with this statement; the text outlives it because
    // field returns a string by value.
    const std::string stamp = TReplyDocument(std::move(body)).field("timestamp");
    conn.close();
    // A reply without the field counts as a failure, and the caller's string is written only on
    // success.
    if (stamp.empty())
        return 0;
    *timestamp = stamp;
    return 1;
}

int TUpdateClient::checkClientVersion(std::string product, std::string version,
                                      TDownloadClient* client, int silent) {
    std::cout << "\nprod: " << product << "\ndata: " << version << "\n" << std::flush;
    // Reset ahead of the request, so that after a failed exchange isCritical() does not repeat the
    // verdict of an earlier check.
    critical = 0;
    client->clearOffer();

    TConnection conn;
    std::string body;
    if (!exchangeRequest(conn, host, port, mode, "POST clientversion HTTP/1.0",
                         {{"product", product},
                          {"version", version},
                          {"data", calculateMD5Hex(product, version)}},
                         false, body))
        return 0;
    const TReplyDocument reply(std::move(body));
    const int code = stringToInt(reply.field("download"));
    const std::string files = code != 0 ? reply.field("files") : std::string();

    int result = 0;
    switch (code) {
    case 0:
        client->setUpdateAccepted(0);
        result = 1;
        break;
    case 1:
    case 2: {
        critical = code == 2 ? 1 : 0;
        const int answer = askAboutOffer(code == 2, silent);
        if (answer == 1) {
            // A declined normal offer clears the flag; a declined critical one leaves it.
            if (code == 1)
                client->setUpdateAccepted(0);
            // Only a refused critical update gives 2. A refused normal one shares 1 with an
            // accepted offer and with no offer at all; the client's accepted flag tells them
            // apart.
            result = code == 2 ? 2 : 1;
        } else {
            client->setUpdateAccepted(1);
            fillFileList(files, client);
            result = 1;
        }
        break;
    }
    case 4:
        client->setUpdateAccepted(0);
        result = 4;
        break;
    // Any other code, 3 for example, returns 0 just as a failed exchange does.
    default:
        client->setUpdateAccepted(0);
        result = 0;
    }
    // The server sees the connection open until the user has answered.
    conn.close();
    return result;
}

int TUpdateClient::getConfigInfo(std::string product, std::string version, std::string location,
                                 const char** portalServerOut, const char** startPageOut) {
    TConnection conn;
    std::string body;
    if (!exchangeRequest(
            conn, host, port, mode, "GET configinfo HTTP/1.0",
            {{"product", product}, {"version", version}, {"location", location}, {"data", ""}},
            false, body))
        return 0;
    const TReplyDocument reply(std::move(body));
    reply.field("message");
    const std::string replyProduct = reply.field("product");
    portalServer = reply.field("portalserver");
    startPage = reply.field("startpage");
    conn.close();
    // The reply has to repeat the product that was asked for; otherwise the out pointers are left
    // untouched.
    if (replyProduct != product)
        return 0;
    // Either out pointer may be null. The texts belong to this object, so they hold only until the
    // next call that receives a reply, or until the object is destroyed.
    if (portalServerOut)
        *portalServerOut = portalServer.c_str();
    if (startPageOut)
        *startPageOut = startPage.c_str();
    return 1;
}
