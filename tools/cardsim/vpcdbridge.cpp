#include "vpcdbridge.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace {

constexpr unsigned char controlPowerOff = 0x00;
constexpr unsigned char controlPowerOn = 0x01;
constexpr unsigned char controlReset = 0x02;
constexpr unsigned char controlAtr = 0x04;
constexpr std::size_t maxFrame = 0xFFFF;

int connectOnce(const std::string& host, unsigned short port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

} // namespace

VpcdBridge::VpcdBridge(SimCardLink& card, unsigned short port, std::string host)
    : card(card), port(port), host(std::move(host)) {}

VpcdBridge::~VpcdBridge() {
    remove();
}

bool VpcdBridge::insert(std::chrono::milliseconds timeout) {
    if (isInserted())
        return true;
    endLink();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        fd = connectOnce(host, port);
        if (fd >= 0 || std::chrono::steady_clock::now() >= deadline)
            break;
        // vpcd opens its port while pcscd starts the reader: try again shortly.
        poll(nullptr, 0, 10);
    }
    if (fd < 0)
        return false;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // vpcd asks for the ATR before it powers the card.
    try {
        atr = card.powerOn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vpcd bridge: card failed at power-on: %s\n", e.what());
        close(fd);
        fd = -1;
        return false;
    }
    serving = true;
    worker = std::thread(&VpcdBridge::serve, this);
    return true;
}

void VpcdBridge::remove() {
    if (!worker.joinable())
        return;
    endLink();
    card.powerOff();
}

bool VpcdBridge::isInserted() const {
    return serving;
}

void VpcdBridge::endLink() {
    if (worker.joinable()) {
        // Wakes the worker from its receive; it then sees the link gone and ends.
        shutdown(fd, SHUT_RDWR);
        worker.join();
    }
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void VpcdBridge::serve() {
    for (;;) {
        unsigned char header[2];
        if (!receiveExactly(reinterpret_cast<char*>(header), sizeof header))
            break;
        const std::size_t length = (std::size_t{header[0]} << 8) | header[1];
        std::string payload(length, '\0');
        if (length > 0 && !receiveExactly(payload.data(), length))
            break;
        bool keep = false;
        try {
            keep = handleFrame(payload);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vpcd bridge: card failed: %s\n", e.what());
        }
        if (!keep)
            break;
    }
    serving = false;
    // vpcd learns at once that the card is gone, not only when remove() closes the link.
    shutdown(fd, SHUT_RDWR);
}

bool VpcdBridge::handleFrame(const std::string& payload) {
    if (payload.size() == 1) {
        switch (static_cast<unsigned char>(payload[0])) {
        case controlPowerOff:
            card.powerOff();
            return true;
        case controlPowerOn:
            atr = card.powerOn();
            return true;
        case controlReset:
            card.powerOff();
            atr = card.powerOn();
            return true;
        case controlAtr:
            return sendFrame(atr);
        default:
            break;
        }
    }
    // Everything else, even a one-byte command, goes to the card: vpcd waits for an answer to
    // each command, and a frame left unanswered would hang the reader.
    const std::string answer = card.transmit(payload);
    if (answer.empty()) {
        // The card has left during the command. vpcd reports the command as done with an empty
        // answer and finds the reader empty at its next look.
        return false;
    }
    if (answer.size() > maxFrame) {
        // No frame can carry it; a card that answers so is broken, so it leaves the reader.
        std::fprintf(stderr, "vpcd bridge: answer of %zu bytes does not fit a frame\n",
                     answer.size());
        return false;
    }
    return sendFrame(answer);
}

bool VpcdBridge::sendFrame(const std::string& payload) {
    std::string frame;
    frame.reserve(payload.size() + 2);
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
    frame += payload;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool VpcdBridge::receiveExactly(char* buffer, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        // Without it the kernel delays the acknowledgement of each command by up to 40 ms,
        // which vpcd's next write then waits for.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t n = recv(fd, buffer + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}
