// Tickets registered at the portal for the web screen's requests, on a thread of the pool's own:
// neither the network nor a name lookup ever holds the thread that asks for a ticket.
//
// Two ways to a ticket. A request that can wait for one (a main-frame navigation, which the
// screen holds and sends again) takes one ready if there is, else has the thread register one of
// its own at once (registerOnce) and goes once the portal has it. A request that cannot wait (a
// frame's) takes one registered ahead, or goes without. So tickets are registered ahead only for
// what frames use:
// - for a minute after a frame's request for a target, the target is kept filled with as many
//   tickets as requests asked for it in a row (each within a minute of the one before; a
//   navigation counts among them once a frame began the row), up to the capacity; a target one
//   of whose tickets expired unused since it was last asked for gets none until it is asked
//   again;
// - every other target, and every target after such a minute, gets none ahead: an idle logon
//   registers nothing, and so does a new one until its requests come;
// - over a logon, every registration ahead spends a credit that starts at the reserve; a request
//   that took a ticket ready, or a frame's that found none, gives one back, up to the reserve; a
//   ticket that expires unused gives nothing back. A navigation held for a ticket of its own
//   spends a credit when its registration is given to the thread and gets it back when its
//   request carries the ticket, or when the registration is withdrawn before the portal was
//   asked; one whose navigation was dropped after the portal had the ticket, or that the
//   navigation left unused (replaced, stopped, refused by the engine), leaves it ready for its
//   target, and a request that takes it gives the credit back. A ticket ready that is decided for
//   a navigation is lent likewise. With the reserve spent a
//   navigation is not held; its request, going without, gives a credit back. So whatever the number
//   of sessions, the order and pace they are asked at, and however a page's navigations replace one
//   another, the portal gets at most one registration per request beyond the reserve, and a new
//   logon starts with the reserve again.
// A ticket unused for a minute is dropped, since the portal may forget it. After a failed
// registration the portal is left alone for a while, whichever of its targets failed.
#pragma once

#include "trandomgen.h"

#include <QDeadlineTimer>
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
        // A frame's request keeps its target filled this long.
        std::atomic<int> busyMs{60000};
    };
    static Timings& timings();
    // Registered and unused tickets of a target in use at most; a trusted page with a few
    // credentialed frames takes one each at once.
    static constexpr int capacity = 8;
    // Targets with tickets of their own at most: the logon's session and fifteen applications'.
    // A frame's request for a further session id of the same logon makes it a target in place of
    // the one asked for least recently (never the logon's own), whose tickets are dropped.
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
    // Who asks for a ticket: a frame's request, which cannot wait for one and keeps its target
    // filled, or a navigation, which can: its request (going back or forth, a reload) or the
    // screen deciding before it goes, which lends the ticket until a request carries it (carried)
    // or the navigation leaves it (unused).
    enum class Asker { frame, navigation, decided };
    // The oldest ticket registered for target, each one once; empty when none is ready. Never
    // waits on the thread's work. A frame's request for a target of the current logon beyond the
    // bound makes it one.
    QString take(const Target& target, Asker asker = Asker::frame);
    // Tickets ready, in all and for one target.
    int ready();
    int ready(const Target& target);
    // Has the pool's thread register one given ticket for target, before any registered ahead,
    // within deadlineMs from now, unless the target's portal rests after a failed registration
    // (a failure starts the rest). Never waits: at most pendingLimit wait their turn. The
    // registration's number, which registered() names when it has ended; 0 when it was left
    // out (no portal, or too many waiting). A new logon or a logoff drops those still waiting,
    // unannounced.
    quint64 registerOnce(const Target& target, const std::string& ticket, int deadlineMs = -1);
    // registerOnce for a navigation of the current logon held for ticket, spending a credit (see
    // above): 0, and nothing spent, when the reserve is spent or target is not of the logon.
    quint64 registerHeld(const Target& target, const std::string& ticket, int deadlineMs);
    // A request carried ticket: a held navigation's registration, or a ticket lent to a decided
    // navigation, gives its credit back.
    void carried(const QString& ticket);
    // A ticket lent to a navigation (registerHeld, or taken decided) that no request will carry:
    // the navigation was replaced, stopped, or refused by the engine. The portal has it, so it is
    // ready for its target again (its credit comes back when a request takes it); one still under
    // way is ready once the portal got it.
    void unused(const QString& ticket);
    // A navigation's request that could have carried a ticket of target went without one: like a
    // frame's that found none, it gives a credit back, so that a logon whose reserve a page spent
    // holds its next navigation again.
    void wentWithout(const Target& target);
    // A registration of registerOnce that is no longer wanted: left out unless under way. A held
    // navigation's registration left out gives its credit back; one the portal got, or gets
    // once it is under way, leaves its ticket ready for its target.
    void withdraw(quint64 registration);
    static constexpr int pendingLimit = 16;

signals:
    // A registration of registerOnce has ended: sent whole, or failed or left out in a rest.
    void registered(quint64 registration, bool sent);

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
        // When a frame's request last asked for a ticket of the target; never, for one that no
        // frame asked for.
        Clock::time_point asked;
        // Frames' requests for it in a row, each within a minute of the one before, up to the
        // capacity: the tickets it wants ahead.
        int streak = 0;
        // One of its tickets expired unused since it was last asked for.
        bool expiredUnused = false;
    };
    struct Pending {
        Target target;
        std::string ticket;
        quint64 registration;
        QDeadlineTimer deadline;
    };
    // A held navigation's registration that spent a credit and that no request has carried yet.
    struct Lent {
        quint64 registration;
        std::string sessionid;
        QString ticket;
        Clock::time_point since;
        // Its navigation was dropped while the registration was under way.
        bool dropped = false;
        // The registration has ended, and whether the portal got it whole.
        bool ended = false;
        bool sent = false;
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
    std::vector<Lent>::iterator lentFor(quint64 registration);
    std::vector<Lent>::iterator lentFor(const QString& ticket);
    // A lent ticket that no navigation will carry: ready for its target once the portal has it.
    void leave(std::vector<Lent>::iterator lent);

    // Sends one registration by the deadline, on the pool's thread, where stop() and a new
    // logon can cut it short; whether the portal got it whole.
    bool send(const Target& target, quint64 round, const std::string& ticket,
              const QDeadlineTimer& deadline);

    QMutex mutex;
    QWaitCondition wakeUp;
    bool stopping = false;
    // The first is the logon's own session.
    std::vector<Entry> entries;
    // Tickets given to registerOnce, in order.
    std::deque<Pending> pending;
    // Of the logon; those older than a ticket's life are forgotten, spent.
    std::vector<Lent> lent;
    quint64 lastRegistration = 0;
    // The session ids of the logon's targets, also those beyond the bound.
    std::vector<std::string> namedSessions;
    // Registrations ahead the thread may still start for the logon (see reserve).
    int credit = reserve;
    // Counts the logons, so that a registration that ends after a new one is not kept.
    quint64 generation = 0;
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
