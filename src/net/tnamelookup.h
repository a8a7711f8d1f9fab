#pragma once

#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>

struct ares_addr_port_node;
struct ares_channeldata;
struct hostent;
struct pollfd;

// The first IPv4 address of a host name, looked up with c-ares: the hosts file, then the name
// servers of the resolver configuration. The lookup has no thread and no wait of its own; its
// sockets and time-outs go into the caller's wait, so that what ends the caller's waits ends the
// lookup too, and nothing of it is left once the object is gone. It asks the name servers as
// often and waits for them as long as the system's resolver would.
class TNameLookup {
public:
    // The caller's wait on count descriptors within timeoutMs (< 0: no limit of its own): how many
    // of them reported, each one's events in its revents; 0 when the time ran out; a negative
    // value when the wait ends the lookup, for a reason the caller knows.
    using Wait = std::function<int(pollfd* fds, int count, int timeoutMs)>;

    enum Outcome {
        found,      // address() holds the address
        noSuchName, // the name does not exist, or has no IPv4 address
        timedOut,   // no answer within the resolver's time or before until
        failed,     // the resolver could not start or was refused an answer: reason() says why
        waitEnded,  // the caller's wait ended the lookup
    };

    TNameLookup() = default;
    TNameLookup(const TNameLookup&) = delete;
    TNameLookup& operator=(const TNameLookup&) = delete;
    ~TNameLookup();

    // Once per object: a second run fails, saying so. An address written as one is taken as it
    // stands, without a wait.
    Outcome run(const std::string& host, std::chrono::steady_clock::time_point until,
                const Wait& wait);
    const sockaddr_in& address() const { return peer; }
    const std::string& reason() const { return why; }

private:
    // A channel in place of the one before: to server alone, asking it once and waiting timeoutMs
    // for it, or (server null) with the resolver configuration's name servers. False with
    // reason() when it could not be made.
    bool openChannel(int timeoutMs, ares_addr_port_node* server);
    // The channel's name server asked for host: the outcome that ends the lookup, or none when
    // the server gave no answer (silent, refusing, failing), and the next one is to be asked.
    std::optional<Outcome> ask(const std::string& host, std::chrono::steady_clock::time_point end,
                               const Wait& wait);
    static void ended(void* arg, int status, int timeouts, hostent* host);

    ares_channeldata* channel = nullptr;
    bool ran = false;
    bool done = false;
    int result = 0;
    sockaddr_in peer{};
    std::string why;
};
