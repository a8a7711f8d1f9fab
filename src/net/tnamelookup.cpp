#include "tnamelookup.h"

#include <algorithm>
#include <ares.h>
#include <climits>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>

namespace {

using Clock = std::chrono::steady_clock;

// How the system's resolver waits for name servers that never answer. glibc's res_ninit reads
// the configuration's `timeout:` and `attempts:` (RES_OPTIONS too), caps them and counts at most
// three name servers; each attempt gives the first server the time-out and every further one its
// share of the time-out doubled per server before it (res_send's send_dg). Left to itself,
// c-ares 1.18 reads neither option and doubles its time-out every round.
struct ResolverTimes {
    int timeoutSeconds = RES_TIMEOUT;
    int attempts = RES_DFLRETRY;
    std::chrono::seconds budget{0};
};

ResolverTimes systemResolverTimes() {
    ResolverTimes times;
    int servers = 1;
    struct __res_state state {};
    if (res_ninit(&state) == 0) {
        times.timeoutSeconds = state.retrans;
        times.attempts = state.retry;
        servers = state.nscount;
        res_nclose(&state);
    }
    // A lookup asks at least once, and glibc waits at least a second for an answer.
    times.timeoutSeconds = std::max(1, times.timeoutSeconds);
    times.attempts = std::max(1, times.attempts);
    servers = std::clamp(servers, 1, MAXNS);
    int perAttempt = 0;
    for (int server = 0; server < servers; ++server)
        perAttempt += std::max(1, server == 0 ? times.timeoutSeconds
                                              : (times.timeoutSeconds << server) / servers);
    times.budget = std::chrono::seconds(perAttempt * times.attempts);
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

int msUntil(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

} // namespace

TNameLookup::~TNameLookup() {
    // Cancels whatever the channel still waits for and closes its sockets.
    if (channel != nullptr)
        ares_destroy(channel);
}

bool TNameLookup::openChannel(int timeoutMs, int tries) {
    static std::once_flag libraryOnce;
    static int libraryStatus = ARES_SUCCESS;
    std::call_once(libraryOnce, [] { libraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
    int status = libraryStatus;
    if (status == ARES_SUCCESS) {
        ares_options options{};
        options.timeout = timeoutMs;
        options.tries = tries;
        ares_channel made = nullptr;
        status = ares_init_options(&made, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
        if (status == ARES_SUCCESS)
            channel = made;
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
    if (numericAddress(host, peer))
        return found;
    const ResolverTimes times = systemResolverTimes();
    if (!openChannel(times.timeoutSeconds * 1000, times.attempts))
        return failed;
    // c-ares's own rounds, doubling, would outlast the system's resolver.
    const Clock::time_point end = std::min(until, Clock::now() + times.budget);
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
        return timedOut;
    default:
        why = ares_strerror(result);
        return failed;
    }
}
