// The library's exported entry points; everything else stays inside the library.
#include "updkitstate.h"

#include <exception>
#include <string>

#define UPDKIT_EXPORT extern "C" __attribute__((visibility("default")))

UPDKIT_EXPORT int getImage(int* lastId, std::string* imageUrl, int* seconds, std::string* data) {
    try {
        theDownloadClient.setServer(updateServerHost, updateServerPort, connectionMode);
        return theDownloadClient.getImage(lastId, imageUrl, seconds, data) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}
