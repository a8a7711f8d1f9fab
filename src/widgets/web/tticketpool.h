// Tickets registered at the portal ahead of the requests that carry them. A thread of its own
// draws each ticket and announces it to the portal; a request takes the oldest one of its
// session, which the portal already knows, without waiting. So neither the network nor a name
// lookup ever holds the thread that asks for a ticket: when none is ready, the request goes
// without one.
//
// The tickets are kept per target: the logon's session and each session id of its own that the
// trusted applications name, all with the one portal and user of the logon. Moving between them
// drops nothing. What the pool registers follows what the requests use:
// - for a minute after the logon and after each request that asks for a ticket, every target
//   asked for in that minute is kept filled to the capacity, every other one to one ticket; a
//   target that a request brought in keeps one until it is asked for again, and a target one of
//   whose tickets expired unused since it was last asked for gets none until it is asked again;
// - after a minute without such a request the pool is idle: it keeps one ticket, of the target
//   asked for last, and registers at most one ticket a minute in all;
// - over a logon, every registration ahead spends a credit that starts at the reserve and that
//   each request of the logon gives back, up to the reserve: whatever the number of sessions and
//   the order they are asked in, the registrations never taken stay within the reserve beside the
//   requests. A ticket that expires unused while busy gives nothing back, so a session whose
//   tickets outlive its requests gets fewer ahead; one that expires while idle gives its credit
//   back, so the ticket kept fresh stays fresh.
// A ticket unused for a minute is dropped, since the portal may forget it.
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
#include <vector>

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
        bool samePortal(const Target& other) const {
            return host == other.host && port == other.port && mode == other.mode;
        }
        // Whether other belongs to the same logon: its portal and user.
        bool samePortalAndUser(const Target& other) const {
            return samePortal(other) && userid == other.userid;
        }
    };
    // Waits of the thread; tests shorten them before a pool is made.
    struct Timings {
        // Name lookup, connecting, the TLS handshake and the write of one registration.
        std::atomic<int> deadlineMs{1500};
        // After a failed registration the portal is left alone this long: a portal that is down
        // or stalls is not hammered.
        std::atomic<int> restMs{30000};
        // A ticket unused this long is dropped: the portal may forget tickets that it has known
        // for long, so none goes out much older than this.
        std::atomic<int> lifeMs{60000};
        // Without a request asking for a ticket for this long, the pool is idle.
        std::atomic<int> busyMs{60000};
        // While idle, at most one registration starts in this time.
        std::atomic<int> idleIntervalMs{60000};
    };
    static Timings& timings();
    // Registered and unused tickets of a target in use at most; a trusted page with a few
    // credentialed frames takes one each at once.
    static constexpr int capacity = 8;
    // Targets with tickets of their own at most: the logon's session and fifteen applications'.
    // A request for a further session id of the same logon makes it a target in place of the
    // one asked for least recently (never the logon's own), whose tickets are dropped.
    static constexpr int maxTargets = 16;
    // Registrations ahead that the pool may start for a logon beyond those its requests give
    // back: a few full targets' worth.
    static constexpr int reserve = 32;

    TTicketPool();
    // Stops the thread, cutting a registration short, and waits for it.
    ~TTicketPool() override;

    void stop();
    // The targets of a logon: the logon's own session first, then the applications' session ids,
    // all with the portal and user of the first. A first target other than before (a new logon,
    // portal or user) or none at all drops every ticket, cuts the registration under way short
    // and ends the rest after a failed registration. Otherwise every target still named keeps
    // its tickets (also one a request brought in), further ones are added while there is room,
    // and the registration under way goes on.
    void setTargets(const std::vector<Target>& targets);
    // The oldest ticket registered for target, each one once; empty when none is ready. Never
    // waits on the thread's work. A target of the current logon beyond the bound becomes one.
    QString take(const Target& target);
    // Whether target's first registration is still to come and soon: nothing has been
    // registered or has failed for it yet, and the pool neither rests, nor leaves it out, nor
    // has spent its reserve.
    bool firstUnderWay(const Target& target);
    // Tickets ready, in all and for one target.
    int ready();
    int ready(const Target& target);
    // Has the pool's thread register one given ticket for target, before any registered ahead,
    // unless the target's portal rests after a failed registration (a failure starts the rest).
    // Never waits: at most pendingLimit wait their turn, and a further one is left out. A new
    // logon or a logoff drops those still waiting.
    void registerOnce(const Target& target, const std::string& ticket);
    static constexpr int pendingLimit = 16;

signals:
    // A registration for a current target has ended, sent or failed.
    void registrationEnded();

protected:
    void run() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Ticket {
        QString value;
        Clock::time_point registered;
    };
    struct Entry {
        Target target;
        std::deque<Ticket> tickets;
        // When a request last asked for a ticket of the target (the logon counts as one).
        Clock::time_point asked;
        // Made a target by a request and not asked for again since: one ticket is enough.
        bool broughtIn = false;
        // One of its tickets expired unused since it was last asked for.
        bool expiredUnused = false;
        bool firstRegistrationEnded = false;
    };

    // Callers hold the lock.
    void dropAll();
    // Whether target belongs to the current logon.
    bool ofLogon(const Target& target) const;
    bool named(const std::string& sessionid) const;
    Entry* find(const std::string& sessionid);
    int wanted(const Entry& entry, Clock::time_point now) const;
    // The entry whose registration is due now, or none with when to look again.
    Entry* due(Clock::time_point now, Clock::time_point& lookAgain);
    bool resting(const Target& target, Clock::time_point now) const;
    void dropExpired(Clock::time_point now);
    void earn();

    // Sends one registration within the deadline, on the pool's thread, where stop() and a new
    // logon can cut it short; whether the portal got it whole.
    bool send(const Target& target, quint64 round, const std::string& ticket);

    QMutex mutex;
    QWaitCondition wakeUp;
    bool stopping = false;
    // The first is the logon's own session.
    std::vector<Entry> entries;
    // Tickets given to registerOnce, in order.
    std::deque<std::pair<Target, std::string>> pending;
    // The session ids of the logon's targets, also those beyond the bound.
    std::vector<std::string> namedSessions;
    // Registrations ahead the thread may still start for the logon (see reserve).
    int credit = reserve;
    // Counts the logons, so that a registration that ends after a new one is not kept.
    quint64 generation = 0;
    // Until then a request has asked for a ticket lately.
    Clock::time_point busyUntil;
    // When the last registration of the thread began.
    Clock::time_point lastStarted;
    // The portal that failed, left alone until restUntil.
    Target restingPortal;
    Clock::time_point restUntil;

    // The registration's connection, reachable by stop() to cut it short. Taken after mutex
    // where both are held.
    QMutex connectionMutex;
    TConnection* connection = nullptr;
    // Used by the thread only.
    TRandomGen random;
};
