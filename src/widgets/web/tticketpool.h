// Tickets registered at the portal ahead of the requests that carry them. A thread of its own
// draws each ticket and announces it to the portal; a request takes the oldest one, which the
// portal already knows, without waiting. So neither the network nor a name lookup ever holds
// the thread that asks for a ticket: when none is ready, the request goes without one.
#pragma once

#include "trandomgen.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>

class TConnection;

class TTicketPool : public QThread {
    Q_OBJECT
public:
    // The portal that tickets are registered with and the session they belong to.
    struct Target {
        std::string host;
        int port = 0;
        int mode = 0;
        std::string userid;
        std::string sessionid;
        bool operator==(const Target&) const = default;
        // Registrations need a portal and a session.
        bool valid() const { return !host.empty() && !sessionid.empty(); }
    };
    // Waits of the thread; tests shorten them before a pool is made.
    struct Timings {
        // Name lookup, connecting, the TLS handshake and the write of one registration.
        std::atomic<int> deadlineMs{1500};
        // After a failed registration the portal is left alone this long: a portal that is down
        // or stalls is not hammered.
        std::atomic<int> restMs{30000};
        // A ticket unused this long is dropped and replaced: the portal may forget tickets that
        // it has known for long, so none goes out much older than this.
        std::atomic<int> lifeMs{60000};
    };
    static Timings& timings();
    // Registered and unused tickets of the current target at most; a trusted page with a few
    // credentialed frames takes one each at once.
    static constexpr int capacity = 8;

    TTicketPool();
    // Stops the thread, cutting a registration short, and waits for it.
    ~TTicketPool() override;

    void stop();
    // The tickets of another target are dropped: they never go out. A new target also ends the
    // rest after a failed registration (a new logon has just reached the portal).
    void setTarget(const Target& target);
    // The oldest ticket registered for target, each one once; empty when none is ready. Never
    // waits on the thread's work; a target other than the current one becomes the current one.
    QString take(const Target& target);
    // Whether target's first registration is still under way: nothing has been registered or
    // has failed for it yet.
    bool firstUnderWay(const Target& target);
    // Tickets ready for the current target.
    int ready();

signals:
    // A registration for the current target has ended, sent or failed.
    void registrationEnded();

protected:
    void run() override;

private:
    struct Ticket {
        QString value;
        std::chrono::steady_clock::time_point registered;
    };
    using Clock = std::chrono::steady_clock;

    // Caller holds the lock.
    void changeTarget(const Target& target);
    void dropExpired(Clock::time_point now);
    // Sends one registration of round within the deadline; whether the portal got it whole.
    bool send(const Target& target, quint64 round, const std::string& ticket);

    QMutex mutex;
    QWaitCondition wakeUp;
    bool stopping = false;
    Target target;
    // Counts the targets, so that a registration that ends after a change is not kept.
    quint64 generation = 0;
    bool firstEnded = false;
    std::deque<Ticket> tickets;
    Clock::time_point restUntil;

    // The registration's connection, reachable by stop() to cut it short. Taken after mutex
    // where both are held.
    QMutex connectionMutex;
    TConnection* connection = nullptr;
    // Used by the thread only.
    TRandomGen random;
};
