// A library of the connection code that a test loads, uses and unloads again, as a host program
// may do with the client's library.
#include "tconnection.h"

#include <cstring>

// One plain connect attempt within deadlineMs; desc receives the recorded error's description.
extern "C" __attribute__((visibility("default"))) int probeConnect(const char* host, int deadlineMs,
                                                                   char* desc, int size) {
    TConnection conn;
    conn.setDeadline(deadlineMs);
    const int r = conn.connect(host, 443, 0, 1);
    std::string location, message, description;
    int errorNo = 0;
    conn.getLastError(location, errorNo, message, description);
    std::strncpy(desc, description.c_str(), static_cast<std::size_t>(size) - 1);
    return r;
}
