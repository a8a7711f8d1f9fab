// A stand-in between the client and a recording portal (recordingportal.h) that holds each
// ticket registration until the test lets it through.
#pragma once

#include "nettestsupport.h"
#include "waituntil.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

namespace webtest {

// Stands between the client and a recording portal: each registration's connection waits here,
// in the order the client makes them, until the test lets it through to the portal.
class RegistrationGate {
public:
    explicit RegistrationGate(int portalPort) : portalPort(portalPort) {}
    ~RegistrationGate() {
        for (std::thread& relay : relays)
            relay.join();
        for (const int fd : waiting)
            if (fd >= 0)
                ::close(fd);
    }
    RegistrationGate(const RegistrationGate&) = delete;
    RegistrationGate& operator=(const RegistrationGate&) = delete;

    int port() const { return listener.port(); }
    // Whether the client's connection number n (from 0) has come; waits while the window runs,
    // at most timeoutMs.
    bool arrived(int n, int timeoutMs = 10000) {
        return waitUntil(
            [&] {
                for (int fd; (fd = listener.accept(0)) >= 0;)
                    waiting.push_back(fd);
                return int(waiting.size()) > n;
            },
            timeoutMs);
    }
    // Lets connection n, which has arrived, through to the portal.
    void let(int n) {
        relays.emplace_back(relay, std::exchange(waiting[std::size_t(n)], -1), portalPort);
    }

private:
    // Carries the bytes both ways until both sides have ended, or 10 s have passed.
    static void relay(int client, int port) {
        const int portal = nettest::connectToLoopback(port);
        pollfd fds[2] = {{client, POLLIN, 0}, {portal, POLLIN, 0}};
        bool open[2] = {true, portal >= 0};
        for (int round = 0; portal >= 0 && (open[0] || open[1]) && round < 200; ++round) {
            if (::poll(fds, 2, 50) < 0)
                break;
            for (int side = 0; side < 2; ++side) {
                if (!open[side] || !(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[side].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    open[side] = false;
                    fds[side].events = 0;
                    ::shutdown(fds[1 - side].fd, SHUT_WR);
                } else if (::send(fds[1 - side].fd, buffer, std::size_t(n), MSG_NOSIGNAL) != n) {
                    open[0] = open[1] = false;
                }
            }
        }
        ::close(client);
        if (portal >= 0)
            ::close(portal);
    }

    nettest::Listener listener;
    const int portalPort;
    std::vector<int> waiting;
    std::vector<std::thread> relays;
};

} // namespace webtest
