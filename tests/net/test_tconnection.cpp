#include "netfixture.h"
#include "nettestsupport.h"
#include "tconnection.h"
#include "tnamelookup.h"
#include "waituntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using nettest::ClosedPort;
using nettest::Listener;
using nettest::Peer;

namespace {

const std::string kReadLocation = ".\\tconnection.cpp:read";

// Reads until buffer holds at least size bytes; the echo may come back in pieces.
void readAtLeast(TConnection& conn, std::string& buffer, std::size_t size) {
    for (int round = 0; round < 50 && buffer.size() < size; ++round) {
        int bytesRead = 0;
        ASSERT_EQ(conn.read(buffer, bytesRead, 5000), 1);
    }
}

std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += item + ",";
    return text;
}

TEST_F(NetTest, EchoRoundTripAppendsToTheCallersBuffer) {
    Peer peer({"echo"});
    TConnection conn;
    ASSERT_EQ(conn.connect("localhost", peer.port(), 0, 3), 1);
    EXPECT_EQ(conn.isConnected(), 1);
    EXPECT_EQ(conn.getMode(), 0);

    EXPECT_EQ(conn.write("", 240000), 1);
    EXPECT_EQ(conn.write("hello\n", 240000), 1);
    EXPECT_EQ(conn.write("again and more", 5, 240000), 1);
    EXPECT_EQ(conn.write(" end", 0, 240000), 1);
    std::string buffer = "kept:";
    readAtLeast(conn, buffer, 20);
    EXPECT_EQ(buffer, "kept:hello\nagain end");

    EXPECT_EQ(conn.isValid(), 1);
    std::string address = "stale";
    EXPECT_EQ(conn.getPeerName(address), 1);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(conn.getPeerAddress(), "127.0.0.1");
    EXPECT_EQ(conn.getSockName(address), 1);
    EXPECT_EQ(address, "127.0.0.1");

    EXPECT_EQ(conn.close(), 1);
    EXPECT_EQ(conn.isConnected(), 0);
    EXPECT_EQ(conn.getMode(), 0);
}

TEST_F(NetTest, PeerClosingIsRecordedAndLeavesTheObjectUnconnected) {
    Peer peer({"sendclose", "--text", "bye\\n"});
    TConnection conn;
    ASSERT_EQ(conn.connect("127.0.0.1", peer.port(), 0, 1), 1);
    std::string buffer;
    readAtLeast(conn, buffer, 4);
    EXPECT_EQ(buffer, "bye\n");

    int valid = 1;
    for (int round = 0; round < 100 && valid == 1; ++round) {
        ASSERT_EQ(conn.isValid(valid), 1);
        if (valid)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(valid, 0) << "a closed peer must show as not valid";

    int bytesRead = 0;
    EXPECT_EQ(conn.read(buffer, bytesRead, 5000), 0);
    LastError e = lastErrorOf(conn);
    EXPECT_EQ(e.location, kReadLocation);
    EXPECT_EQ(e.errorNo, 1);
    EXPECT_EQ(e.message, "remote side closed connection");
    EXPECT_EQ(conn.isConnected(), 0);

    EXPECT_EQ(conn.read(buffer, bytesRead, 5000), 0);
    e = lastErrorOf(conn);
    EXPECT_EQ(e.errorNo, 11);
    EXPECT_EQ(e.message, "not connected");
    EXPECT_EQ(buffer, "bye\n");
}

TEST_F(NetTest, ReadOnQuietConnectionFollowsTheTimeOutRules) {
    struct Row {
        const char* name;
        std::function<int(TConnection&, std::string&, int&)> read;
        int countOnEntry;
        int expectedCount;
    };
    const std::vector<Row> rows = {
        {"read with no earlier block", [](auto& c, auto& b, int& n) { return c.read(b, n, 150); },
         0, 0},
        // A positive count makes the time-out try one receive at once, which finds nothing.
        {"read after a block", [](auto& c, auto& b, int& n) { return c.read(b, n, 150); }, 7, -1},
        {"readSSL after a block", [](auto& c, auto& b, int& n) { return c.readSSL(b, n, 150); }, 7,
         0},
        {"read without a count", [](auto& c, auto& b, int&) { return c.read(b, 150); }, 0, 0},
    };
    Peer peer({"silent"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TConnection conn;
        ASSERT_EQ(conn.connect("127.0.0.1", peer.port(), 0, 1), 1);
        std::string buffer = "x";
        int count = row.countOnEntry;
        EXPECT_EQ(row.read(conn, buffer, count), 1);
        EXPECT_EQ(count, row.expectedCount);
        EXPECT_EQ(buffer, "x");
        EXPECT_EQ(conn.isConnected(), 1);
    }
}

// interrupt() from another thread ends a read that waits on a quiet peer; the reader then closes
// the connection while the other thread interrupts again, as the workers' stop() does while the
// worker ends. Under ThreadSanitizer this is the socket's hand-over between the two threads.
TEST_F(NetTest, InterruptFromAnotherThreadEndsAWaitingRead) {
    Peer peer({"silent"});
    TConnection conn;
    ASSERT_EQ(conn.connect("127.0.0.1", peer.port(), 0, 1), 1);
    std::atomic<bool> ended{false};
    int result = -1;
    const auto began = std::chrono::steady_clock::now();
    std::thread reader([&] {
        std::string buffer;
        int count = 0;
        result = conn.read(buffer, count, 30000);
        conn.close();
        ended = true;
    });
    // A shut-down socket stays shut: the read ends whether it waits already or not.
    conn.interrupt();
    while (!ended)
        conn.interrupt();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20))
        << "the read waited for its time-out";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lastErrorOf(conn).message, "error on read");
    EXPECT_EQ(lastErrorOf(conn).desc, "interrupted");
    EXPECT_EQ(conn.isConnected(), 0);
}

// interrupt() ends whatever the connection waits on, and it stays in force: what comes after it,
// on the same object, fails at once too. Each row's peer would hold the call for seconds to
// minutes (the connect time-out stays at its 5 s, the handshake's at its 30 s).
TEST_F(NetTest, InterruptEndsEveryWaitAndStaysInForce) {
    installClientFiles();
    ClosedPort closed;
    Listener full(0);
    const int filler = nettest::connectToLoopback(full.port());
    ASSERT_GE(filler, 0);
    Listener mute; // accepts TCP (the kernel does) and never says a word of TLS
    Peer silent({"silent"});
    // Far more than the socket's buffers hold, made before the rows' clocks start.
    const std::string unread(64 << 20, 'x');
    struct Row {
        const char* name;
        // Interrupted before the call (-1), or this long after the call began.
        int interruptAfterMs;
        // How long the call may go on after the interrupt.
        int boundMs;
        std::function<int(TConnection&)> call;
        const char* location;
        const char* message;
        // A failed write leaves the connection to its owner; a failed connect or read closes it.
        bool closes = true;
    };
    const std::vector<Row> rows = {
        {"connect after the interrupt", -1, 2000,
         [&](TConnection& c) { return c.connect("127.0.0.1", silent.port(), 0, 3); }, "connect",
         "connect failed"},
        // An attempt at the closed port lasts microseconds: the interrupt comes some 100 ms into
        // the 1 s pause, and the bound is far below the 900 ms left of it.
        {"retry pause at a closed port", 100, 300,
         [&](TConnection& c) { return c.connect("127.0.0.1", closed.port(), 0, 1000); }, "connect",
         "connect failed"},
        {"connect attempt that a full backlog drops", 200, 2000,
         [&](TConnection& c) { return c.connect("127.0.0.1", full.port(), 0, 3); }, "connect",
         "connect failed"},
        {"TLS handshake with a mute peer", 200, 2000,
         [&](TConnection& c) { return c.connect("127.0.0.1", mute.port(), 1, 3); }, "connect",
         "SSL_connect failed"},
        {"read on a quiet connection", 200, 2000,
         [&](TConnection& c) {
             if (!c.connect("127.0.0.1", silent.port(), 0, 1))
                 return -1;
             std::string buffer;
             int count = 0;
             return c.read(buffer, count, 0);
         },
         "read", "error on read"},
        // The peer reads nothing: the write waits once the socket's buffers are full.
        {"write to a peer that reads nothing", 200, 2000,
         [&](TConnection& c) {
             if (!c.connect("127.0.0.1", mute.port(), 0, 1))
                 return -1;
             return c.write(unread, 0);
         },
         "write", "error on write", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TConnection conn;
        if (row.interruptAfterMs < 0)
            conn.interrupt();
        std::atomic<bool> began{false};
        int result = -1;
        std::thread worker([&] {
            began = true;
            result = row.call(conn);
        });
        if (row.interruptAfterMs >= 0) {
            // Counted from the call's start, not the thread's: the call is under way by then.
            while (!began)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(row.interruptAfterMs));
            conn.interrupt();
        }
        const auto interrupted = std::chrono::steady_clock::now();
        worker.join();
        EXPECT_LT(msSince(interrupted), row.boundMs) << "the call went on after the interrupt";
        EXPECT_EQ(result, 0);
        LastError e = lastErrorOf(conn);
        EXPECT_EQ(e.location, std::string(".\\tconnection.cpp:") + row.location);
        EXPECT_EQ(e.message, row.message);
        EXPECT_EQ(e.desc, "interrupted");
        if (row.closes) {
            EXPECT_EQ(conn.isConnected(), 0);
        }
        // Still in force: the next connect fails without an attempt.
        EXPECT_EQ(conn.connect("127.0.0.1", silent.port(), 0, 3), 0);
        EXPECT_EQ(lastErrorOf(conn).desc, "interrupted");
    }
    ::close(filler);
}

// One deadline bounds the whole of a connection's work, whatever each step would allow itself.
TEST_F(NetTest, DeadlineBoundsTheConnectionsWorkAsAWhole) {
    installClientFiles();
    ClosedPort closed;
    Listener mute;
    Peer silent({"silent"});
    struct Row {
        const char* name;
        std::function<int(TConnection&)> call;
        int result;
        const char* location;
        int errorNo;
        const char* desc;
    };
    const std::vector<Row> rows = {
        {"attempts and pauses at a closed port",
         [&](TConnection& c) { return c.connect("127.0.0.1", closed.port(), 0, 1000); }, 0,
         "connect", 6, "timeout reached"},
        {"TLS handshake with a mute peer",
         [&](TConnection& c) { return c.connect("127.0.0.1", mute.port(), 1, 3); }, 0, "connect",
         10, "timeout reached"},
        // A read that the deadline cuts short ends as its own time-out would.
        {"read without a limit of its own",
         [&](TConnection& c) {
             if (!c.connect("127.0.0.1", silent.port(), 0, 1))
                 return -1;
             std::string buffer;
             int count = 0;
             return c.read(buffer, count, 0) == 1 && count == 0 ? 1 : -2;
         },
         1, "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TConnection conn;
        conn.setDeadline(300);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(row.call(conn), row.result);
        EXPECT_LT(msSince(start), 2000);
        if (row.result == 1)
            continue;
        LastError e = lastErrorOf(conn);
        EXPECT_EQ(e.location, std::string(".\\tconnection.cpp:") + row.location);
        EXPECT_EQ(e.errorNo, row.errorNo);
        EXPECT_EQ(e.desc, row.desc);
    }
}

TEST_F(NetTest, ReadSSLOnPlainConnectionReportsThePeerAsClosed) {
    Peer peer({"send", "--text", "data"});
    TConnection conn;
    ASSERT_EQ(conn.connect("127.0.0.1", peer.port(), 0, 1), 1);
    std::string buffer;
    int count = 0;
    EXPECT_EQ(conn.readSSL(buffer, count, 5000), 0);
    EXPECT_EQ(lastErrorOf(conn).errorNo, 1);
    EXPECT_EQ(buffer, "");
    EXPECT_EQ(conn.isConnected(), 0);
}

// Nobody waits for a pause after the last attempt.
TEST_F(NetTest, ClosedPortCostsTheAttemptsAndAPauseBetweenTwo) {
    struct Row {
        int retries;
        int pauses;
    };
    ClosedPort closed;
    const int descriptors = nettest::openDescriptorCount();
    for (const Row& row : std::vector<Row>{{3, 2}, {0, 0}, {-2, 0}}) {
        SCOPED_TRACE("retries " + std::to_string(row.retries));
        TConnection conn;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(conn.connect("127.0.0.1", closed.port(), 0, row.retries), 0);
        long long elapsed = msSince(start);
        EXPECT_GE(elapsed, row.pauses * 1000 - 20);
        EXPECT_LT(elapsed, row.pauses * 1000 + 900);
        LastError e = lastErrorOf(conn);
        EXPECT_EQ(e.location, ".\\tconnection.cpp:connect");
        EXPECT_EQ(e.errorNo, 6);
        EXPECT_EQ(e.message, "connect failed");
        EXPECT_EQ(conn.isConnected(), 0);
    }
    EXPECT_EQ(nettest::openDescriptorCount(), descriptors) << "a failed attempt left a socket";
}

TEST_F(NetTest, ConnectAttemptToAHostThatNeverAnswersIsBounded) {
    // A full accept queue drops further handshakes, as a host that is gone would.
    Listener full(0);
    int filler = nettest::connectToLoopback(full.port());
    ASSERT_GE(filler, 0);

    TConnection::timings().connectTimeoutMs = 300;
    TConnection conn;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(conn.connect("127.0.0.1", full.port(), 0, 1), 0);
    long long elapsed = msSince(start);
    EXPECT_GE(elapsed, 300 - 20);
    EXPECT_LT(elapsed, 300 + 900);
    EXPECT_EQ(lastErrorOf(conn).errorNo, 6);
    ::close(filler);
}

// What a test's own resolver holds, in network and mount namespaces of its own: a configuration
// naming name servers on loopback (127.0.0.1, 127.0.0.2, ...), all of one kind, with the options
// line given, and the hosts file given (the system's when empty).
struct ResolverSetup {
    enum NameServer {
        deaf,       // takes every query and answers none
        noSuchName, // answers every query that the name does not exist
        absent,     // nothing listens on its port
    };
    NameServer nameServer = deaf;
    std::string options;
    std::string hosts;
    int servers = 1;
    // Each name server's own kind, when they differ; the rest are of nameServer.
    std::vector<NameServer> kinds = {};
    NameServer kindOf(int n) const {
        return std::size_t(n) < kinds.size() ? kinds[std::size_t(n)] : nameServer;
    }
};

// Puts a file holding text over path, in this mount namespace only.
bool mountFileOver(const char* path, const std::string& text) {
    char file[] = "/tmp/webdesk-etc-XXXXXX";
    const int fd = ::mkstemp(file);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        ::close(fd);
    const bool mounted = written && ::mount(file, path, nullptr, MS_BIND, nullptr) == 0;
    ::unlink(file);
    return mounted;
}

// Answers each query on server with "no such name" until the process is killed.
[[noreturn]] void answerNoSuchName(int server) {
    for (;;) {
        unsigned char packet[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size = ::recvfrom(server, packet, sizeof packet, 0,
                                        reinterpret_cast<sockaddr*>(&from), &length);
        if (size < 12)
            continue;
        // The header and the question, whatever came after it.
        std::size_t end = 12;
        while (end < std::size_t(size) && packet[end] != 0)
            end += packet[end] + 1u;
        end += 5;
        if (end > std::size_t(size))
            continue;
        packet[2] = static_cast<unsigned char>(0x80 | (packet[2] & 0x01)); // a reply, RD kept
        packet[3] = 0x83;                                                  // RA, NXDOMAIN
        std::memset(packet + 6, 0, 6);
        ::sendto(server, packet, end, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

// How many queries the name server behind each socket got and left unread, "1,0,...".
std::string queriesAsked(const std::vector<int>& servers) {
    std::string counts;
    for (const int server : servers) {
        int count = 0;
        char query[512];
        while (::recv(server, query, sizeof query, MSG_DONTWAIT) > 0)
            ++count;
        counts += (counts.empty() ? "" : ",") + std::to_string(count);
    }
    return counts;
}

// Runs body with the resolver of setup; body gets the name servers' sockets (none when absent).
bool withResolver(const ResolverSetup& setup,
                  const std::function<std::string(const std::vector<int>&)>& body,
                  std::string& result) {
    return nettest::runInPrivateNetworkWithMounts(
        {},
        [&setup, &body] {
            std::vector<int> servers;
            std::string configuration;
            std::vector<int> answeringServers;
            for (int n = 1; n <= setup.servers; ++n) {
                configuration += "nameserver 127.0.0." + std::to_string(n) + "\n";
                if (setup.kindOf(n - 1) == ResolverSetup::absent)
                    continue;
                const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(53);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + n);
                if (server < 0 ||
                    ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    return std::string("FAILED: binding the name server's port");
                (setup.kindOf(n - 1) == ResolverSetup::noSuchName ? answeringServers : servers)
                    .push_back(server);
            }
            if (!mountFileOver("/etc/resolv.conf", configuration + setup.options + "\n") ||
                (!setup.hosts.empty() && !mountFileOver("/etc/hosts", setup.hosts)))
                return std::string("FAILED: putting a resolver configuration in place");
            std::vector<pid_t> answering;
            for (const int server : answeringServers) {
                answering.push_back(::fork());
                if (answering.back() == 0)
                    answerNoSuchName(server);
            }
            std::string out = body(servers);
            for (const pid_t answerer : answering) {
                if (answerer > 0) {
                    ::kill(answerer, SIGKILL);
                    ::waitpid(answerer, nullptr, 0);
                }
            }
            for (const int server : servers)
                ::close(server);
            for (const int server : answeringServers)
                ::close(server);
            return out;
        },
        result);
}

// A name server that never answers, and a resolver configuration that waits timeoutSeconds for
// it, once.
bool withDeafNameServer(int timeoutSeconds,
                        const std::function<std::string(const std::vector<int>&)>& body,
                        std::string& result) {
    return withResolver({ResolverSetup::deaf,
                         "options timeout:" + std::to_string(timeoutSeconds) + " attempts:1", ""},
                        body, result);
}

// connect, interrupted when it is still at work boundMs after it began: a lookup that outlasts
// what it is allowed fails its row within seconds instead of holding the test for minutes.
// heldMs is the part of elapsedMs in which the connecting thread was not kept from running by
// the scheduler: its time in the run queue (Linux schedstat) taken out, so that a busy machine
// does not count as time the lookup took.
struct BoundedConnect {
    int result;
    long long elapsedMs;
    bool cutShort;
    long long heldMs = 0;
};

// How long the calling thread has waited in the run queue for a processor, in ns; 0 where the
// system does not say.
long long runQueueWaitNs() {
    FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file == nullptr)
        return 0;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
    std::fclose(file);
    return read ? static_cast<long long>(waiting) : 0;
}

BoundedConnect connectBounded(TConnection& conn, const std::string& host, int port, int mode,
                              int retries, int boundMs) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<long long> heldMs{0};
    auto call = std::async(std::launch::async, [&] {
        const auto begun = std::chrono::steady_clock::now();
        const long long waitedBefore = runQueueWaitNs();
        const int result = conn.connect(host, port, mode, retries);
        heldMs = msSince(begun) - (runQueueWaitNs() - waitedBefore) / 1000000;
        return result;
    });
    const bool cutShort =
        call.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::timeout;
    if (cutShort)
        conn.interrupt();
    const int result = call.get();
    return {result, msSince(start), cutShort, heldMs.load()};
}

// A lookup that nobody bounds, in the resolver of setup.
struct LookupRow {
    const char* name;
    ResolverSetup setup;
    std::string host;
    // connect's result and error entry; with deaf name servers, how many queries each got.
    std::string expected;
    // The time the lookup takes: at least minMs on the clock, less than maxMs of the time that
    // the scheduler did not keep it from running. A machine busy elsewhere makes the lookup's
    // timers end late, never early, and the wait for a processor is not the lookup's.
    long long minMs;
    long long maxMs;
};

void expectLookups(const std::vector<LookupRow>& rows) {
    for (const LookupRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string result;
        bool ran = withResolver(
            row.setup,
            [&row](const std::vector<int>& servers) {
                Listener listener;
                TConnection conn;
                const BoundedConnect call =
                    connectBounded(conn, row.host, listener.port(), 0, 1, 2 * row.maxMs + 5000);
                LastError e = lastErrorOf(conn);
                std::string out = std::to_string(call.result) + "|" + std::to_string(e.errorNo) +
                                  "|" + e.message + "|" + e.desc;
                if (!servers.empty())
                    out += "|asked " + queriesAsked(servers);
                if (call.cutShort)
                    out += "|still at work after " + std::to_string(call.elapsedMs) + " ms";
                else if (call.elapsedMs < row.minMs || call.heldMs >= row.maxMs)
                    out += "|took " + std::to_string(call.elapsedMs) + " ms, " +
                           std::to_string(call.heldMs) + " ms of it not kept from running";
                return out;
            },
            result);
        ASSERT_TRUE(ran) << "this case needs a network and a mount namespace of its own: "
                         << result;
        EXPECT_EQ(result, row.expected);
    }
}

const std::string kLookupTimedOut = "0|6|connect failed|timeout reached";

// A lookup that nobody bounds lasts as long as the system's resolver would wait, and asks as
// often (the configuration's time-out per try and its tries, else 5 s and 2; no tries, no
// question), although c-ares doubles its time-out every round; its outcome tells a name that
// does not exist from a name server that did not answer or could not be asked. The figures are
// glibc's getaddrinfo's in the same configurations.
TEST_F(NetTest, NameLookupWithoutADeadlineEndsAsTheSystemResolverWould) {
    const std::string dualHosts = "::1 dual.webdesk.test\n127.0.0.1 dual.webdesk.test\n";
    expectLookups({
        {"deaf name server, timeout:1 attempts:2",
         {ResolverSetup::deaf, "options timeout:1 attempts:2", ""},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 2",
         1900,
         3000},
        {"deaf name server, no options",
         {ResolverSetup::deaf, "", ""},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 2",
         9900,
         11000},
        {"deaf name server, timeout:1 attempts:0",
         {ResolverSetup::deaf, "options timeout:1 attempts:0", ""},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 0",
         0,
         900},
        {"deaf name server, attempts:-1",
         {ResolverSetup::deaf, "options attempts:-1", ""},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 0",
         0,
         900},
        {"attempts:0, a name of the hosts file",
         {ResolverSetup::deaf, "options attempts:0", "127.0.0.1 portal.webdesk.test\n"},
         "portal.webdesk.test",
         "1|0|||asked 0",
         0,
         900},
        {"a name that does not exist",
         {ResolverSetup::noSuchName, "", ""},
         "no-such-host.invalid",
         "0|4|unknown host|no-such-host.invalid",
         0,
         2000},
        {"no name server on its port",
         {ResolverSetup::absent, "", ""},
         "portal.webdesk.test",
         "0|6|connect failed|Could not contact DNS servers",
         0,
         2000},
        {"hosts file lists ::1 before 127.0.0.1",
         {ResolverSetup::noSuchName, "", dualHosts},
         "dual.webdesk.test",
         "1|0||",
         0,
         2000},
    });
}

// Each try asks the name servers in turn, as the system's resolver does: the first for the
// time-out, every further one for its share of the time-out doubled per server before it. A test
// of its own, so that it runs beside the one above.
TEST_F(NetTest, NameLookupAsksTheNameServersInTheSystemResolversTurns) {
    expectLookups({
        // c-ares's own rounds would ask at 0, 1 and 3 s.
        {"deaf name server, timeout:1 attempts:4",
         {ResolverSetup::deaf, "options timeout:1 attempts:4", ""},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 4",
         3900,
         5000},
        // 1 s each, twice.
        {"two deaf name servers, timeout:1 attempts:2",
         {ResolverSetup::deaf, "options timeout:1 attempts:2", "", 2},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 2,2",
         3900,
         5000},
        // 2 s, then 4 s / 3, then 8 s / 3, in whole seconds.
        {"three deaf name servers, timeout:2 attempts:1",
         {ResolverSetup::deaf, "options timeout:2 attempts:1", "", 3},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 1,1,1",
         4900,
         6000},
        // The system's resolver takes the first three; the fourth is never asked. 1 s, then
        // at least 1 s for each of the others.
        {"four deaf name servers, timeout:1 attempts:1",
         {ResolverSetup::deaf, "options timeout:1 attempts:1", "", 4},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 1,1,1,0",
         2900,
         4000},
        // A name server that stays silent and one that cannot be asked: the silence decides,
        // wherever it was.
        {"a deaf name server, then none on its port, timeout:1 attempts:1",
         {ResolverSetup::deaf,
          "options timeout:1 attempts:1",
          "",
          2,
          {ResolverSetup::deaf, ResolverSetup::absent}},
         "portal.webdesk.test",
         kLookupTimedOut + "|asked 1",
         900,
         2000},
    });
}

// A lookup object serves one lookup: a second run is refused, not started beside what the first
// left.
TEST_F(NetTest, NameLookupRunsOncePerObject) {
    std::string result;
    bool ran = withResolver(
        {ResolverSetup::deaf, "", "127.0.0.1 portal.webdesk.test\n"},
        [](const std::vector<int>& servers) {
            const auto wait = [](pollfd* fds, int count, int timeoutMs) {
                return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
            };
            TNameLookup lookup;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            const int first = lookup.run("portal.webdesk.test", until, wait);
            const int second = lookup.run("portal.webdesk.test", until, wait);
            return std::to_string(first) + "|" + std::to_string(second) + "|" + lookup.reason() +
                   "|asked " + queriesAsked(servers);
        },
        result);
    ASSERT_TRUE(ran) << "this case needs a network and a mount namespace of its own: " << result;
    EXPECT_EQ(result, std::to_string(TNameLookup::found) + "|" +
                          std::to_string(TNameLookup::failed) + "|a name lookup runs once|asked 0");
}

TEST_F(NetTest, UnknownHostIsRecordedWithItsNameAndClosesTheOldConnection) {
    std::string result;
    bool ran = withResolver(
        {ResolverSetup::noSuchName, "", ""},
        [](const std::vector<int>&) {
            Listener listener;
            TConnection conn;
            if (!conn.connect("127.0.0.1", listener.port(), 0, 1))
                return std::string("first connect failed");
            int r = conn.connect("no-such-host.invalid", 80, 0, 3);
            LastError e = lastErrorOf(conn);
            return std::to_string(r) + "|" + e.location + "|" + std::to_string(e.errorNo) + "|" +
                   e.message + "|" + e.desc + "|" + std::to_string(conn.isConnected());
        },
        result);
    ASSERT_TRUE(ran) << "this case needs a network and a mount namespace of its own: " << result;
    EXPECT_EQ(result, "0|.\\tconnection.cpp:connect|4|unknown host|no-such-host.invalid|0");
}

// A name server that does not answer keeps a lookup waiting for seconds; the deadline and the
// interrupt end it all the same, and nothing of it goes on or stays open once connect has
// returned. A lookup that finds its name still connects.
TEST_F(NetTest, NameLookupEndsWithinTheDeadlineAndTheInterrupt) {
    std::string result;
    bool ran = withDeafNameServer(
        30,
        [](const std::vector<int>& servers) {
            // The first thread a process starts may bring one of the runtime's own with it
            // (ThreadSanitizer's background thread): one started and joined before counting.
            std::thread([] {}).join();
            const int threads = nettest::threadCount();
            const int descriptors = nettest::openDescriptorCount();
            auto left = [threads, descriptors] {
                // A thread that was joined may still be on its way out of the process list; one
                // left behind stays.
                waitUntil([threads] { return nettest::threadCount() == threads; }, 1000);
                return "|threads left " + std::to_string(nettest::threadCount() - threads) +
                       "|descriptors left " +
                       std::to_string(nettest::openDescriptorCount() - descriptors);
            };
            // Counted once the row's objects are gone.
            std::string out;
            auto outcome = [](const char* name, TConnection& conn, const BoundedConnect& call) {
                LastError e = lastErrorOf(conn);
                return std::string(name) + ": " + std::to_string(call.result) + "|" +
                       std::to_string(e.errorNo) + "|" + e.message + "|" + e.desc +
                       (call.heldMs < 2000
                            ? ""
                            : "|took " + std::to_string(call.elapsedMs) + " ms, " +
                                  std::to_string(call.heldMs) + " ms of it not kept from running");
            };
            {
                TConnection conn;
                conn.setDeadline(300);
                out += outcome("deadline", conn,
                               connectBounded(conn, "portal.webdesk.test", 443, 1, 3, 10000));
            }
            out += left() + "\n";
            char query[512];
            out += ::recv(servers.front(), query, sizeof query, MSG_DONTWAIT) > 0
                       ? "the name server was asked\n"
                       : "the name server was not asked\n";
            {
                TConnection conn;
                // The interrupter's own wait for a processor keeps the lookup going too.
                std::atomic<long long> interrupterWaitedNs{0};
                std::thread interrupter([&conn, &interrupterWaitedNs] {
                    const long long before = runQueueWaitNs();
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    conn.interrupt();
                    interrupterWaitedNs = runQueueWaitNs() - before;
                });
                const auto start = std::chrono::steady_clock::now();
                const long long waitedBefore = runQueueWaitNs();
                const int r = conn.connect("portal.webdesk.test", 443, 1, 3);
                const long long elapsed = msSince(start);
                const long long waitedNs = runQueueWaitNs() - waitedBefore;
                interrupter.join();
                out += outcome("interrupt", conn,
                               {r, elapsed, false,
                                elapsed - (waitedNs + interrupterWaitedNs.load()) / 1000000});
            }
            out += left() + "\n";
            {
                int timedOut = 0;
                long long held = 0;
                for (int i = 0; i < 30; ++i) {
                    TConnection conn;
                    conn.setDeadline(100);
                    const BoundedConnect call =
                        connectBounded(conn, "portal.webdesk.test", 443, 0, 1, 10000);
                    held += call.heldMs;
                    if (call.cutShort || call.heldMs >= 1000) {
                        out += "lookup " + std::to_string(i) + " ran past its deadline\n";
                        break;
                    }
                    timedOut += call.result == 0 && lastErrorOf(conn).desc == "timeout reached";
                }
                out += "thirty lookups cut short: " + std::to_string(timedOut) + " timed out" +
                       (held < 3000 + 2000 ? "" : "|took " + std::to_string(held) + " ms") +
                       left() + "\n";
            }
            {
                Listener listener;
                TConnection conn;
                conn.setDeadline(5000);
                const int r = conn.connect("localhost", listener.port(), 0, 1);
                out += outcome("name of the hosts file", conn, {r, 0, false});
            }
            out += left() + "\n";
            return out;
        },
        result);
    ASSERT_TRUE(ran) << "this case needs a network and a mount namespace of its own: " << result;
    EXPECT_EQ(result,
              "deadline: 0|6|connect failed|timeout reached|threads left 0|descriptors left 0\n"
              "the name server was asked\n"
              "interrupt: 0|6|connect failed|interrupted|threads left 0|descriptors left 0\n"
              "thirty lookups cut short: 30 timed out|threads left 0|descriptors left 0\n"
              "name of the hosts file: 1|0|||threads left 0|descriptors left 0\n");
}

// A host may unload a library of the connection code as soon as its connect has returned: once
// the resolver would have given up on the name server, the process still runs.
TEST_F(NetTest, LibraryUnloadedAfterALookupCutShortLeavesTheProcessRunning) {
    constexpr int resolverTimeoutSeconds = 2;
    std::string result;
    bool ran = withDeafNameServer(
        resolverTimeoutSeconds,
        [](const std::vector<int>&) {
            const int threads = nettest::threadCount();
            void* library = ::dlopen(NET_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
            auto* probe = reinterpret_cast<int (*)(const char*, int, char*, int)>(
                library ? ::dlsym(library, "probeConnect") : nullptr);
            if (!probe)
                return std::string("FAILED: loading the probe: ") + ::dlerror();
            char desc[64] = {};
            const int r = probe("portal.webdesk.test", 200, desc, sizeof desc);
            ::dlclose(library);
            const bool unloaded =
                ::dlopen(NET_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) == nullptr;
            // A thread still in the resolver would return into the unloaded code when the
            // resolver gives up.
            const bool threadsBack =
                waitUntil([threads] { return nettest::threadCount() == threads; },
                          (resolverTimeoutSeconds + 3) * 1000);
            return std::to_string(r) + "|" + desc + "|" + (unloaded ? "unloaded" : "still loaded") +
                   "|" + (threadsBack ? "alive, no thread left" : "a thread left") + "\n";
        },
        result);
    ASSERT_TRUE(ran) << "this case needs a network and a mount namespace of its own: " << result;
    EXPECT_EQ(result, "0|timeout reached|unloaded|alive, no thread left\n")
        << "(nothing at all: the process died)";
}

TEST_F(NetTest, NetworkListComesFromTheInterfaces) {
    struct Row {
        const char* name;
        std::vector<std::string> setup;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"two networks",
         {"ip link add wd0 type bridge", "ip addr add 10.0.0.5/24 dev wd0", "ip link set wd0 up",
          "ip link add wd1 type bridge", "ip addr add 192.168.1.20/24 dev wd1",
          "ip link set wd1 up"},
         "1|10.0.0.,192.168.1.,|10.0.0.5,192.168.1.20,|"},
        {"loopback only", {}, "0|||getMyNetworkList 1 can not get ip list"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string result;
        bool ran = nettest::runInPrivateNetwork(
            row.setup,
            [] {
                TConnection conn;
                std::vector<std::string> networks{"stale"}, addresses;
                int r = conn.getMyNetworkList(networks);
                conn.getMyAddress(addresses);
                std::string error;
                if (!r) {
                    LastError e = lastErrorOf(conn);
                    error = e.location.substr(e.location.find(':') + 1) + " " +
                            std::to_string(e.errorNo) + " " + e.message;
                }
                return std::to_string(r) + "|" + join(networks) + "|" + join(addresses) + "|" +
                       error;
            },
            result);
        ASSERT_TRUE(ran) << "this case needs a network namespace of its own: " << result;
        EXPECT_EQ(result, row.expected);
    }
}

TEST_F(NetTest, WriteToPeerThatStopsReadingTimesOutAndStaysOpen) {
    Peer peer({"silent"});
    TConnection::timings().writeWaitMs = 300;
    TConnection conn;
    ASSERT_EQ(conn.connect("127.0.0.1", peer.port(), 0, 1), 1);
    EXPECT_EQ(conn.write(std::string(std::size_t{64} << 20, 'w'), 240000), 0);
    LastError e = lastErrorOf(conn);
    EXPECT_EQ(e.location, ".\\tconnection.cpp:write");
    EXPECT_EQ(e.errorNo, 50);
    EXPECT_EQ(e.message, "timeout reached");
    EXPECT_EQ(conn.isConnected(), 1);
}

TEST_F(NetTest, WriteEndsWithinTheTimeOutItIsGiven) {
    // The stall bound stays at its two minutes: only the caller's time-out can end these writes.
    installClientFiles();
    for (int mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<std::string> args{"silent"};
        if (mode == 1)
            args.insert(args.end(), {"--cert", cert("host.pem"), "--key", cert("host.key")});
        Peer peer(args);
        TConnection conn;
        ASSERT_EQ(conn.connect("localhost", peer.port(), mode, 1), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(conn.write(std::string(std::size_t{64} << 20, 'w'), 500), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        LastError e = lastErrorOf(conn);
        EXPECT_EQ(e.location, ".\\tconnection.cpp:write");
        EXPECT_EQ(e.errorNo, 50);
        EXPECT_EQ(e.message, "timeout reached");
    }
}

TEST_F(NetTest, WriteToPeerThatHasGoneFailsAndLeavesTheConnectionOpen) {
    // TLS writes go through write(2): a vanished peer must not end the process with SIGPIPE.
    installClientFiles();
    struct Row {
        int mode;
        int errorNo;
    };
    for (const Row& row : std::vector<Row>{{0, 4}, {1, 2}}) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        std::vector<std::string> args{"sendclose"};
        if (row.mode == 1)
            args.insert(args.end(), {"--cert", cert("host.pem"), "--key", cert("host.key")});
        Peer peer(args);
        TConnection conn;
        ASSERT_EQ(conn.connect("localhost", peer.port(), row.mode, 1), 1);
        // The first write reaches the peer's host, whose reset marks the socket; a peek for
        // validity takes that mark, so the next write finds the pipe broken.
        int result = 1;
        for (int round = 0; round < 100 && result == 1; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            conn.isValid();
            result = conn.write(std::string(65536, 'w'), 240000);
        }
        EXPECT_EQ(result, 0);
        LastError e = lastErrorOf(conn);
        EXPECT_EQ(e.location, ".\\tconnection.cpp:write");
        EXPECT_EQ(e.errorNo, row.errorNo);
        EXPECT_EQ(e.message, "write failed");
        EXPECT_EQ(conn.isConnected(), 1);
    }
}

TEST_F(NetTest, UnconnectedObjectRefusesEveryOperation) {
    struct Row {
        const char* name;
        std::function<int(TConnection&)> call;
        const char* location;
        int errorNo;
        const char* message;
        const char* desc;
    };
    const std::vector<Row> rows = {
        {"read",
         [](TConnection& c) {
             std::string b;
             int n = 0;
             return c.read(b, n, 10);
         },
         "read", 11, "not connected", ""},
        {"readSSL",
         [](TConnection& c) {
             std::string b;
             int n = 0;
             return c.readSSL(b, n, 10);
         },
         "read", 11, "not connected", ""},
        {"write", [](TConnection& c) { return c.write("x", 10); }, "write", 10, "not connected",
         ""},
        {"isValid",
         [](TConnection& c) {
             int v = 1;
             return c.isValid(v) + v;
         },
         "isValid", 1, "not connected", ""},
        {"getPeerName",
         [](TConnection& c) {
             std::string a = "x";
             return c.getPeerName(a) + a.size();
         },
         "getPeerName", 1, "can not get peer name", ""},
        {"getSockName",
         [](TConnection& c) {
             std::string a = "x";
             return c.getSockName(a) + a.size();
         },
         "getSockName", 1, "can not get sock name", ""},
        {"increaseBufSize",
         [](TConnection& c) {
             int s = 0, r = 0;
             return c.increaseBufSize(65536, s, r);
         },
         "increaseBufsize", 3, "can not get socket option",
         "it was not possible to get the real send buf size"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TConnection conn;
        EXPECT_EQ(row.call(conn), 0);
        LastError e = lastErrorOf(conn);
        EXPECT_EQ(e.location, std::string(".\\tconnection.cpp:") + row.location);
        EXPECT_EQ(e.errorNo, row.errorNo);
        EXPECT_EQ(e.message, row.message);
        EXPECT_EQ(e.desc, row.desc);
    }
}

TEST_F(NetTest, IncreaseBufSizeRaisesBothBuffersAndReportsThem) {
    Peer peer({"echo"});
    TConnection conn;
    ASSERT_EQ(conn.connect("127.0.0.1", peer.port(), 0, 1), 1);
    int sendSize = 0, recvSize = 0;
    ASSERT_EQ(conn.increaseBufSize(150000, sendSize, recvSize), 1);
    EXPECT_GE(sendSize, 150000);
    EXPECT_GE(recvSize, 150000);
    int sendAgain = 0, recvAgain = 0;
    ASSERT_EQ(conn.increaseBufSize(1, sendAgain, recvAgain), 1);
    EXPECT_EQ(sendAgain, sendSize);
    EXPECT_EQ(recvAgain, recvSize);
}

TEST(PemPasswordCallback, HandsOutThePhraseOnlyWhenItFitsWithRoomToSpare) {
    struct Row {
        int size;
        int expected;
    };
    for (const Row& row : std::vector<Row>{{0, 0}, {7, 0}, {8, 6}, {64, 6}}) {
        SCOPED_TRACE("size " + std::to_string(row.size));
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(pemPasswordCallback(buf, row.size, 1, nullptr), row.expected);
        if (row.expected)
            EXPECT_TRUE(std::memcmp(buf, "fenmor", 7) == 0) << "wrong pass phrase";
        else
            EXPECT_EQ(std::string(buf, 8), std::string(8, '#'));
    }
}

TEST_F(NetTest, ServerSideWrapsAnAcceptedSocketAndOwnsIt) {
    Listener listener;
    int client = nettest::connectToLoopback(listener.port());
    ASSERT_GE(client, 0);
    int accepted = listener.accept(5000);
    ASSERT_GE(accepted, 0);
    char reply[16] = {};
    {
        TConnection server(accepted, 0);
        EXPECT_EQ(server.isConnected(), 1);
        EXPECT_EQ(server.getPeerAddress(), "127.0.0.1");
        EXPECT_EQ(server.write("hi\n", 240000), 1);
        ASSERT_EQ(::recv(client, reply, 3, MSG_WAITALL), 3);
        ASSERT_EQ(::send(client, "yo\n", 3, 0), 3);
        std::string buffer;
        readAtLeast(server, buffer, 3);
        EXPECT_EQ(buffer, "yo\n");
    }
    EXPECT_EQ(std::string(reply), "hi\n");
    EXPECT_EQ(::recv(client, reply, sizeof reply, 0), 0)
        << "destroying the object closes the socket";
    ::close(client);
}

} // namespace
