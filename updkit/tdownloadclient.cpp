#include "tdownloadclient.h"

#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "tconnection.h"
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
    if (!isPlainFileName(fileName))
        return 0;
    TConnection conn;
    std::string body;
    if (!exchangeRequest(conn, host, port, mode, "GET download HTTP/1.0",
                         {{"product", product}, {"filename", fileName}, {"data", ""}}, true, body))
        return 0;
    conn.close();
    // A reply carries the whole file several times over (bytes, text, tree): each copy goes as
    // soon as the next exists, so that a large file does not hold them all at once.
    std::string replyName, data;
    {
        const QDomElement root = replyRoot(body);
        std::string().swap(body);
        replyName = replyField(root, "filename");
        data = replyField(root, "data");
    }
    if (replyName != fileName)
        return 0;
    return writeDownloadedFile(std::move(data), fileName.c_str());
}

int TDownloadClient::getImage(int* lastId, std::string* imageUrl, int* seconds, std::string* data) {
    TConnection conn;
    std::string body;
    if (!exchangeRequest(conn, host, port, mode, "GET image HTTP/1.0",
                         {{"lastid", intToString(*lastId)}, {"data", ""}}, true, body))
        return 0;
    conn.close();
    const QDomElement root = replyRoot(body);
    *imageUrl = replyField(root, "imageurl");
    *lastId = stringToInt(replyField(root, "imageid"));
    *seconds = stringToInt(replyField(root, "seconds"));
    if (*lastId == 0) {
        data->clear();
        return 1;
    }
    const std::string text = replyField(root, "data");
    if (text.empty())
        return 0;
    return decodeBase64Lines(*data, text);
}
