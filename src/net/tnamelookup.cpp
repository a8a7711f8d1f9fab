#include "tnamelookup.h"

#include "pxdeadline.h"

#include <algorithm>
#include <ares.h>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How the system's resolver asks name servers that never answer. glibc's res_ninit reads the
// configuration's `timeout:` and `attempts:` (RES_OPTIONS too) and caps them; res_send makes that
// many tries, none when it is 0 or less, and each try asks the first three name servers in turn:
// the first for the time-out, every further one for its share of the time-out doubled per server
// before it (send_dg), each for at least a second. c-ares 1.18 reads neither option and doubles
// its time-out every round, so each query goes out on a channel of its own, to one server, for
// that server's time.
struct ResolverTimes {
    int attempts = 0;
    int servers = 0;
    int serverMs[MAXNS] = {};
    std::chrono::milliseconds total{0};
};

ResolverTimes systemResolverTimes(int servers) {
    int timeoutSeconds = RES_TIMEOUT;
    ResolverTimes times;
    times.attempts = RES_DFLRETRY;
    struct __res_state state {};
    if (res_ninit(&state) == 0) {
        timeoutSeconds = state.retrans;
        times.attempts = state.retry;
        res_nclose(&state);
    }
    timeoutSeconds = std::max(0, timeoutSeconds);
    times.attempts = std::max(0, times.attempts);
    times.servers = std::clamp(servers, 0, MAXNS);
    int perAttemptMs = 0;
    for (int server = 0; server < times.servers; ++server) {
        const int seconds =
            server == 0 ? timeoutSeconds : (timeoutSeconds << server) / times.servers;
        times.serverMs[server] = std::max(1, seconds) * 1000;
        perAttemptMs += times.serverMs[server];
    }
    times.total = std::chrono::milliseconds(perAttemptMs * times.attempts);
    return times;
}

// host as an IPv4 address, when it is written as one.
bool numericAddress(const std::string& host, sockaddr_in& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    return true;
}

} // namespace

TNameLookup::~TNameLookup() {
    // Cancels whatever the channel still waits for and closes its sockets.
    if (channel != nullptr)
        ares_destroy(channel);
}

bool TNameLookup::openChannel(int timeoutMs, ares_addr_port_node* server) {
    static std::once_flag libraryOnce;
    static int libraryStatus = ARES_SUCCESS;
    std::call_once(libraryOnce, [] { libraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
    if (channel != nullptr) {
        ares_destroy(channel);
        channel = nullptr;
    }
    int status = libraryStatus;
    if (status == ARES_SUCCESS) {
        ares_options options{};
        options.timeout = timeoutMs;
        options.tries = 1;
        ares_channel made = nullptr;
        status = ares_init_options(&made, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
        if (status == ARES_SUCCESS)
            channel = made;
        if (status == ARES_SUCCESS && server != nullptr)
            status = ares_set_servers_ports(channel, server);
    }
    if (status != ARES_SUCCESS)
        why = std::string("resolver did not start: ") + ares_strerror(status);
    return status == ARES_SUCCESS;
}

void TNameLookup::ended(void* arg, int status, int, hostent* host) {
    auto* lookup = static_cast<TNameLookup*>(arg);
    lookup->done = true;
    lookup->result = status;
    if (status != ARES_SUCCESS)
        return;
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
        host->h_addr_list[0] == nullptr) {
        lookup->result = ARES_ENODATA;
        return;
    }
    lookup->peer.sin_family = AF_INET;
    std::memcpy(&lookup->peer.sin_addr, host->h_addr_list[0], sizeof lookup->peer.sin_addr);
}

TNameLookup::Outcome TNameLookup::run(const std::string& host, Clock::time_point until,
                                      const Wait& wait) {
    if (ran) {
        why = "a name lookup runs once";
        return failed;
    }
    ran = true;
    if (numericAddress(host, peer))
        return found;
    if (!openChannel(0, nullptr))
        return failed;
    // The hosts file first, also when there are no tries for the name servers.
    hostent* listed = nullptr;
    if (ares_gethostbyname_file(channel, host.c_str(), AF_INET, &listed) == ARES_SUCCESS) {
        ended(this, ARES_SUCCESS, 0, listed);
        ares_free_hostent(listed);
        if (result == ARES_SUCCESS)
            return found;
    }
    ares_addr_port_node* configured = nullptr;
    const int listStatus = ares_get_servers_ports(channel, &configured);
    std::vector<ares_addr_port_node> servers;
    for (const ares_addr_port_node* node = configured; node != nullptr; node = node->next) {
        servers.push_back(*node);
        servers.back().next = nullptr;
    }
    ares_free_data(configured);
    if (listStatus != ARES_SUCCESS) {
        why = std::string("resolver did not start: ") + ares_strerror(listStatus);
        return failed;
    }
    const ResolverTimes times = systemResolverTimes(static_cast<int>(servers.size()));
    // Each channel's own time-out ends its query; this only keeps the delays between them from
    // adding up beyond the system's whole wait.
    const Clock::time_point end = std::min(until, Clock::now() + times.total);
    // Out of time when no name server was asked or one stayed silent; else the last one's reason.
    bool silent = times.attempts == 0 || times.servers == 0;
    for (int attempt = 0; attempt < times.attempts; ++attempt) {
        for (int server = 0; server < times.servers; ++server) {
            if (!openChannel(times.serverMs[server], &servers[std::size_t(server)]))
                return failed;
            if (const std::optional<Outcome> outcome = ask(host, end, wait))
                return *outcome;
            silent = silent || result == ARES_ETIMEOUT;
        }
    }
    if (silent)
        return timedOut;
    why = ares_strerror(result);
    return failed;
}

std::optional<TNameLookup::Outcome> TNameLookup::ask(const std::string& host, Clock::time_point end,
                                                     const Wait& wait) {
    done = false;
    ares_gethostbyname(channel, host.c_str(), AF_INET, ended, this);
    while (!done) {
        if (Clock::now() >= end)
            return timedOut;
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int wanted = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd watched[ARES_GETSOCK_MAXNUM];
        int count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(wanted, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(wanted, i))
                events |= POLLOUT;
            if (events != 0)
                watched[count++] = {sockets[i], events, 0};
        }
        timeval left{};
        const timeval* next = ares_timeout(channel, nullptr, &left);
        if (count == 0 && next == nullptr) {
            why = "resolver stopped without an answer";
            return failed;
        }
        int timeoutMs = msUntil(end);
        if (next != nullptr)
            timeoutMs = static_cast<int>(
                std::min<long long>(timeoutMs, left.tv_sec * 1000LL + (left.tv_usec + 999) / 1000));
        const int ready = wait(watched, count, timeoutMs);
        if (ready < 0)
            return waitEnded;
        if (ready == 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (int i = 0; i < count && !done; ++i) {
            const short seen = watched[i].revents;
            if (seen == 0)
                continue;
            ares_process_fd(channel,
                            (seen & (POLLIN | POLLERR | POLLHUP)) ? watched[i].fd : ARES_SOCKET_BAD,
                            (seen & POLLOUT) ? watched[i].fd : ARES_SOCKET_BAD);
        }
    }
    switch (result) {
    case ARES_SUCCESS:
        return found;
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_EBADNAME:
        return noSuchName;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ENOTIMP:
        return std::nullopt;
    default:
        why = ares_strerror(result);
        return failed;
    }
}
