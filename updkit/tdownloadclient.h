// The update library's file and image client.
#pragma once

#include <list>
#include <string>

class TDownloadClient {
public:
    TDownloadClient();

    void setServer(std::string host, int port, int mode);
    // Sets the library-wide flag that keeps file-write failures quiet, for every client.
    void setSilent(int silent);
    void setUpdateAccepted(char accepted) { updateAccepted = accepted; }
    char isUpdateAccepted() const { return updateAccepted; }
    void addFile(std::string name);
    void getFileList(std::list<std::string>& list) const;
    // A version check starts from an empty offer, so that it never installs an earlier one.
    void clearOffer();

    // 1 when the server sent the named file and it was written under that name into the
    // working directory; a name that is not a plain file name is refused unasked.
    int downloadFile(std::string product, std::string fileName);
    int getImage(int* lastId, std::string* imageUrl, int* seconds, std::string* data);

private:
    std::string host;
    int port = 0;
    int mode = 0;
    char updateAccepted = 0;
    std::list<std::string> fileList;
};
