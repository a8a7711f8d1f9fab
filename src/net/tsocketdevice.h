#pragma once

#include "tsocket.h"

#include <fcntl.h>
#include <unistd.h>

// Owns a connection's socket from the moment the connection is established: destroying the
// device closes the socket.
class TSocketDevice {
public:
    explicit TSocketDevice(TSocket socket) noexcept : fd(socket) {}
    TSocketDevice(const TSocketDevice&) = delete;
    TSocketDevice& operator=(const TSocketDevice&) = delete;
    ~TSocketDevice() {
        if (fd != invalidSocket)
            ::close(fd);
    }

    TSocket socket() const { return fd; }

    bool setBlocking(bool blocking) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0)
            return false;
        flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        return ::fcntl(fd, F_SETFL, flags) == 0;
    }

private:
    TSocket fd;
};
