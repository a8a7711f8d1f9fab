/*
 * Asks the update server for files and images, one fresh connection per request, using the host,
 * port and mode set beforehand. Both requests close the connection before the reply is parsed, and
 * both return 0 on failure. The accepted flag and the file list are only kept here for the caller:
 * downloading neither reads nor changes them.
 */
#include "tdownloadclient.h"

#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "tconnection.h"
#include "treplydocument.h"
#include "updkitprotocol.h"
#include "updkitstate.h"

TDownloadClient::TDownloadClient() = default;

void TDownloadClient::setServer(std::string newHost, int newPort, int newMode) {
    host = std::move(newHost);
    port = newPort;
    mode = newMode;
}

void TDownloadClient::setSilent(int silent) {
    downloadSilent = silent;
}

void TDownloadClient::addFile(std::string name) {
    fileList.push_back(std::move(name));
}

void TDownloadClient::getFileList(std::list<std::string>& list) const {
    list = fileList;
}

void TDownloadClient::clearOffer() {
    updateAccepted = 0;
    fileList.clear();
}

int TDownloadClient::downloadFile(std::string product, std::string fileName) {
    // The name becomes a path in the working directory, so it is checked before anything is sent.
    if (!isPlainFileName(fileName))
        return 0;
    TConnection conn;
    std::string body;
    if (!exchangeRequest(conn, host, port, mode, "GET download HTTP/1.0",
                         {{"product", product}, {"filename", fileName}, {"data", ""}}, true, body,
                         downloadReplyLimit))
        return 0;
    conn.close();
    // The Base64 text is decoded where it arrived and the reply's body holds the bytes after
    // it, so that a large file is held once, not as reply, text and bytes at once.
    std::string bytes;
    {
        TReplyDocument reply(std::move(body));
        // The name has to be compared first: takeBase64Field empties the document, and field would
        // then return "".
        if (reply.field("filename") != fileName || !reply.takeBase64Field("data", bytes))
            return 0;
    }
    return writeDownloadedBytes(bytes, fileName.c_str());
}

int TDownloadClient::getImage(int* lastId, std::string* imageUrl, int* seconds, std::string* data) {
    TConnection conn;
    std::string body;
    if (!exchangeRequest(conn, host, port, mode, "GET image HTTP/1.0",
                         {{"lastid", intToString(*lastId)}, {"data", ""}}, true, body))
        return 0;
    conn.close();
    const TReplyDocument reply(std::move(body));
    *imageUrl = reply.field("imageurl");
    *lastId = stringToInt(reply.field("imageid"));
    *seconds = stringToInt(reply.field("seconds"));
    // Id 0 means that there is no image: this is a success with empty data, while an empty data
    // field under another id is a failure.
    if (*lastId == 0) {
        data->clear();
        return 1;
    }
    const std::string text = reply.field("data");
    if (text.empty())
        return 0;
    return decodeBase64Lines(*data, text);
}
