// Tickets registered at the portal for the web screen's requests, on a thread of the pool's own:
// neither the network nor a name lookup ever holds the thread that asks for a ticket.
//
// The pool registers only the tickets it is given (registerOnce, registerHeld), never one of its
// own: a request that can wait for a ticket (a navigation the screen holds, a frame held in the
// client's scheme) takes one ready if there is, else has the thread register one of its own
// (registerHeld) and goes once the portal has it. A ticket is ready for a target only when a
// navigation it was lent to left it unused (replaced, stopped, refused by the engine) once the
// portal had it; a request that cannot wait takes one ready or goes without.
//
// registerOnce, for a ticket the screen announces for its own use, spends nothing. The
// registrations that no request carried are bounded by the reserve over each stretch of
// reserveWindowMs:
// - registerHeld spends a credit; a request carrying that ticket (carried) gives it back, and so
//   does a registration that ends without the portal getting the ticket (left out before the
//   portal was asked, failed, or left out in a rest), whose ticket is never handed out;
// - a ticket left unused is ready for the next request into its session and keeps its credit
//   spent until a request takes and carries it;
// - whatever else became of it (unused until it expired, its tab closed), a credit comes back
//   once it was spent reserveWindowMs ago;
// - with the reserve spent, nothing is held: the request goes without, and going without gives
//   nothing back.
// So whatever the number of sessions, the order and pace they are asked at, and however a page's
// navigations replace one another, the portal gets at most one registration per request beyond
// the reserve in any stretch of reserveWindowMs, and a logon however long never runs out: a new
// logon starts with the whole reserve, and so does any logon after a stretch with none spent.
// A ticket unused for a minute is dropped, since the portal may forget it. After a failed
// registration the portal is left alone for a while, whichever of its targets failed.
// The thread starts with the first registration it is given (or with start()): a screen that
// registers nothing, as before its first logon, starts none.
#pragma once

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
        // A credit of the reserve that nothing gave back comes back this long after it was spent.
        std::atomic<int> reserveWindowMs{600000};
    };
    static Timings& timings();
    // Registrations of held requests that the pool may have under way or unused beyond those that
    // requests carried, in any stretch of reserveWindowMs: a page's worth of navigations and
    // frames that its next ones replace.
    static constexpr int reserve = 32;

    TTicketPool();
    // Stops the thread, cutting a registration short, and waits for it.
    ~TTicketPool() override;

    void stop();
    // The targets of a logon: the logon's own session first, then the applications' session ids,
    // all with the portal and user of the first. A first target other than before (a new logon,
    // portal or user) or none at all drops every ticket, cuts the registration under way short,
    // drops those waiting their turn and ends the rest after a failed registration. Otherwise
    // every session still named keeps its tickets ready, those of a session no longer named are
    // dropped, and the registration under way goes on.
    void setTargets(const std::vector<Target>& targets);
    // Who takes a ticket: a request, which carries it at once, or the screen deciding before a
    // navigation or a held frame goes, which lends the ticket until a request carries it
    // (carried) or the navigation leaves it (unused).
    enum class Asker { request, decided };
    // The oldest ticket ready for target's session, each one once; empty when none is. Never
    // waits on the thread's work, and registers nothing. ends, when given, is set to the end of
    // the ticket's life, counted from when it was given to the portal.
    QString take(const Target& target, Asker asker = Asker::request,
                 QDeadlineTimer* ends = nullptr);
    // Tickets ready, in all and for one target.
    int ready();
    int ready(const Target& target);
    // Has the pool's thread register one given ticket for target, in the order given, within
    // deadlineMs from now, unless the target's portal rests after a failed registration
    // (a failure starts the rest). Never waits: at most pendingLimit wait their turn. The
    // registration's number, which registered() names when it has ended; 0 when it was left
    // out (no portal, or too many waiting). A new logon or a logoff drops those still waiting,
    // unannounced.
    quint64 registerOnce(const Target& target, const std::string& ticket, int deadlineMs = -1);
    // registerOnce for a request of the current logon held for ticket, spending a credit (see
    // above): 0, and nothing spent, when the reserve is spent or target is not of the logon. The
    // ticket is lent to the request; one the portal did not get is never handed out, and its
    // credit comes back when the registration ends.
    quint64 registerHeld(const Target& target, const std::string& ticket, int deadlineMs);
    // A request carried ticket: a held request's registration, or a ticket lent to a decided
    // navigation, gives its credit back.
    void carried(const QString& ticket);
    // A ticket lent to a navigation (registerHeld, or taken decided) that no request will carry:
    // the navigation was replaced, stopped, or refused by the engine. The portal has it, so it is
    // ready for its session again (its credit comes back when a request carries it); one still
    // under way is ready once the portal got it.
    void unused(const QString& ticket);
    // A registration that is no longer wanted: left out unless under way. A held request's
    // registration left out gives its credit back; one the portal got, or gets once it is under
    // way, leaves its ticket ready for its session.
    void withdraw(quint64 registration);
    static constexpr int pendingLimit = 16;

signals:
    // A registration of registerOnce has ended: sent whole, or failed or left out in a rest.
    void registered(quint64 registration, bool sent);

protected:
    void run() override;

private:
    using Clock = std::chrono::steady_clock;
    // A ticket ready for a request into its session.
    struct Ticket {
        std::string sessionid;
        QString value;
        Clock::time_point registered;
    };
    struct Pending {
        Target target;
        std::string ticket;
        quint64 registration;
        QDeadlineTimer deadline;
    };
    // A held request's registration that spent a credit and that no request has carried yet.
    struct Lent {
        quint64 registration;
        std::string sessionid;
        QString ticket;
        Clock::time_point since;
        // Its navigation was dropped while the registration was under way.
        bool dropped = false;
        // The portal got it whole. One that it did not get is no longer lent.
        bool portalHasIt = false;
    };

    // Callers hold the lock.
    void dropAll();
    // Whether target belongs to the current logon.
    bool ofLogon(const Target& target) const;
    bool named(const std::string& sessionid) const;
    bool resting(const Target& target, Clock::time_point now) const;
    void dropExpired(Clock::time_point now);
    // Gives back the oldest credit spent; spend takes one, when the reserve has one left at now.
    void earn();
    bool spend(Clock::time_point now);
    std::vector<Lent>::iterator lentFor(quint64 registration);
    std::vector<Lent>::iterator lentFor(const QString& ticket);
    // A lent ticket that no request will carry: ready for its session once the portal has it.
    void leave(std::vector<Lent>::iterator lent);

    // Sends one registration by the deadline, on the pool's thread, where stop() and a new
    // logon can cut it short; whether the portal got it whole.
    bool send(const Target& target, quint64 round, const std::string& ticket,
              const QDeadlineTimer& deadline);

    // Starts the thread for a registration just queued, unless it runs, ran or is stopping.
    void startForRegistration();

    QMutex mutex;
    QWaitCondition wakeUp;
    bool stopping = false;
    bool startedForRegistration = false;
    // The logon's own session; invalid when there is no logon.
    Target logon;
    // The session ids of the logon, its own first.
    std::vector<std::string> namedSessions;
    // Of the logon's sessions, oldest first.
    std::deque<Ticket> readyTickets;
    // Tickets given to registerOnce and registerHeld, in order.
    std::deque<Pending> pending;
    // Of the logon; those older than a ticket's life are forgotten, spent.
    std::vector<Lent> lent;
    quint64 lastRegistration = 0;
    // When each credit of the reserve that has not come back was spent, oldest first; at most
    // reserve of them.
    std::deque<Clock::time_point> spent;
    // Counts the logons, so that a registration that ends after a new one is not kept.
    quint64 generation = 0;
    // The portal that failed, left alone until restUntil.
    Target restingPortal;
    Clock::time_point restUntil;

    // The registration's connection, reachable by stop() to cut it short. Taken after mutex
    // where both are held.
    QMutex connectionMutex;
    TConnection* connection = nullptr;
};
