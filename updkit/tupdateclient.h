// The update library's version, configuration and clock client.
#pragma once

#include <string>

class TDownloadClient;

class TUpdateClient {
public:
    TUpdateClient();

    void setServer(std::string host, int port, int mode);
    int isCritical() const { return critical; }
    // Appends the comma-separated names to the client's list; 1 when the text ended with a
    // name, 0 when it was empty or ended with a comma.
    int fillFileList(std::string files, TDownloadClient* client);

    // 1 when a connection in mode can be opened to host and port (mode 1: handshake included).
    int probePort(std::string host, int port, int mode);
    int getTimestamp(std::string* timestamp);
    // 0, 1, 2 or 4; asks the user about an offered update unless silent.
    int checkClientVersion(std::string product, std::string version, TDownloadClient* client,
                           int silent);
    int getConfigInfo(std::string product, std::string version, std::string location,
                      const char** portalServerOut, const char** startPageOut);

    const std::string& getPortalServer() const { return portalServer; }
    const std::string& getStartPage() const { return startPage; }

private:
    std::string host;
    int port = 0;
    int mode = 0;
    std::string portalServer;
    std::string startPage;
    int critical = 0;
};
