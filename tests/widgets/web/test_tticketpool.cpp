// The tickets registered for the web screen's requests: only those given to the pool, each
// announced by the pool's own thread, handed out once when a navigation left it unused, kept per
// session of a logon, none of another logon, the registrations that no request carried within a
// reserve whatever their order and pace, a failed registration's ticket never handed out, a
// failing portal left alone for a while, and a stop or a new logon that cuts a stalled
// registration short. The client's own certificate files are in place, so that TLS registrations
// really reach their handshake.
#include "tticketpool.h"

#include "netfixture.h"
#include "recordingportal.h"
#include "tsessioncredentials.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Target = TTicketPool::Target;

template <typename Condition> bool eventually(Condition condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lets the time pass in which something must not happen.
void during(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

using portaltest::registered;

std::size_t registeredFor(nettest::Peer& portal, const QString& session) {
    const auto all = registered(portal);
    return std::count_if(all.begin(), all.end(),
                         [&](const auto& r) { return r.sessionid == session; });
}

class TicketPool : public NetTest {
protected:
    void SetUp() override { installClientFiles(); }
    void TearDown() override {
        auto& t = TTicketPool::timings();
        t.deadlineMs = saved.deadlineMs.load();
        t.restMs = saved.restMs.load();
        t.lifeMs = saved.lifeMs.load();
        t.reserveWindowMs = saved.reserveWindowMs.load();
    }
    static Target on(int port, const std::string& session, int mode = 0) {
        return {"127.0.0.1", port, mode, "u1", session};
    }
    TTicketPool::Timings saved{
        TTicketPool::timings().deadlineMs.load(), TTicketPool::timings().restMs.load(),
        TTicketPool::timings().lifeMs.load(), TTicketPool::timings().reserveWindowMs.load()};
};

// The registrations of registerOnce that have ended, as the pool announced them.
class Ended {
public:
    explicit Ended(TTicketPool& pool) {
        connection = QObject::connect(
            &pool, &TTicketPool::registered, &pool,
            [notes = notes](quint64 registration, bool sent) {
                QMutexLocker locker(&notes->mutex);
                notes->ended.emplace_back(registration, sent);
            },
            Qt::DirectConnection);
    }
    // Gone before the pool when a case ends early: the pool's thread no longer notes here, and a
    // note it is making as the connection goes writes to what the connection still holds. The
    // lock taken once more puts the notes made before it ahead of their end in a way the thread
    // sanitizer sees; the order that the connection itself gives is inside Qt, which it does not.
    ~Ended() {
        QObject::disconnect(connection);
        QMutexLocker locker(&notes->mutex);
    }
    // Whether registration has ended, and whether it was sent; waits up to timeoutMs.
    std::optional<bool> of(quint64 registration, int timeoutMs = 5000) {
        std::optional<bool> sent;
        eventually(
            [&] {
                QMutexLocker locker(&notes->mutex);
                for (const auto& [r, s] : notes->ended)
                    if (r == registration)
                        sent = s;
                return sent.has_value();
            },
            timeoutMs);
        return sent;
    }

private:
    struct Notes {
        QMutex mutex;
        std::vector<std::pair<quint64, bool>> ended;
    };
    // Shared with the connection, which the pool's thread may still be calling when this goes.
    const std::shared_ptr<Notes> notes = std::make_shared<Notes>();
    QMetaObject::Connection connection;
};

// The pool's thread registers one at a time, in the order given: a registration given to it once
// a state it reached has been seen ends after any it began on that state. One whose time has run
// out already, which no portal sees; waits for its end.
bool settled(TTicketPool& pool, Ended& ended, const Target& any) {
    const quint64 mark = pool.registerOnce(any, "mark", 0);
    return mark != 0 && ended.of(mark).has_value();
}

// A navigation held for ticket, which the portal gets, and which the navigation then leaves
// unused: the ticket is ready for the next request into target's session.
void leaveReady(TTicketPool& pool, Ended& ended, const Target& target, const QString& ticket) {
    const quint64 registration = pool.registerHeld(target, ticket.toStdString(), 5000);
    ASSERT_NE(registration, 0u) << ticket.toStdString() << " not held";
    ASSERT_EQ(ended.of(registration), std::optional<bool>(true));
    pool.unused(ticket);
}

// Nobody starts the pool: its thread starts with the first registration it is given, and a pool
// given none (a screen before its first logon) has none running.
TEST_F(TicketPool, TheThreadStartsWithTheFirstRegistration) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    const Target logon = on(portal.port(), "s1");
    pool.setTargets({logon});
    EXPECT_FALSE(pool.isRunning());
    const quint64 once = pool.registerOnce(logon, "T-once");
    ASSERT_NE(once, 0u);
    EXPECT_EQ(ended.of(once), std::optional<bool>(true));
    const quint64 held = pool.registerHeld(logon, "T-held", 5000);
    ASSERT_NE(held, 0u);
    EXPECT_EQ(ended.of(held), std::optional<bool>(true));
    EXPECT_TRUE(eventually([&] { return registeredFor(portal, "s1") == 2; }, 3000));
}

// Tickets ready are those that navigations left: a request takes the oldest of its own session's,
// each once, and one lent again and left again keeps its place by age.
TEST_F(TicketPool, HandsOutEachReadyTicketOnceOldestFirst) {
    using Asker = TTicketPool::Asker;
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target logon = on(portal.port(), "s1");
    const Target app = on(portal.port(), "app-a");
    pool.setTargets({logon, app});
    for (const QString ticket : {"L0", "A0", "L1", "L2"})
        leaveReady(pool, ended, ticket.startsWith('L') ? logon : app, ticket);
    ASSERT_EQ(pool.ready(logon), 3);
    ASSERT_EQ(pool.ready(app), 1);
    // Decided for a navigation that leaves it again: still the oldest.
    EXPECT_EQ(pool.take(logon, Asker::decided), QString("L0"));
    EXPECT_EQ(pool.ready(logon), 2);
    pool.unused("L0");
    QStringList taken;
    for (QString ticket; !(ticket = pool.take(logon)).isEmpty();)
        taken.append(ticket);
    EXPECT_EQ(taken, (QStringList{"L0", "L1", "L2"}));
    EXPECT_EQ(pool.take(app), QString("A0"));
    EXPECT_TRUE(pool.take(app).isEmpty()) << "a ticket handed out twice";
    EXPECT_EQ(pool.ready(), 0);
}

// A new logon or a logoff: the tickets of before never go out, and nothing more is registered.
TEST_F(TicketPool, AnotherLogonDropsTheTicketsOfTheOldOne) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target first = on(portal.port(), "s1");
    // Another user's logon.
    const Target second{"127.0.0.1", portal.port(), 0, "u2", "s2"};
    pool.setTargets({first});
    leaveReady(pool, ended, first, "F0");
    leaveReady(pool, ended, first, "F1");
    ASSERT_EQ(pool.ready(), 2);

    pool.setTargets({second});
    EXPECT_EQ(pool.ready(), 0) << "tickets of the session before kept";
    EXPECT_TRUE(pool.take(first).isEmpty()) << "taken from the session before";
    EXPECT_EQ(pool.registerHeld(first, "old", 5000), 0u) << "held for the logon before";
    leaveReady(pool, ended, second, "S0");
    EXPECT_EQ(pool.take(second), QString("S0"));
    leaveReady(pool, ended, second, "S1");

    // Logged off: nothing is kept, nothing more registered.
    pool.setTargets({});
    EXPECT_EQ(pool.ready(), 0);
    EXPECT_TRUE(pool.take(second).isEmpty());
    EXPECT_EQ(pool.registerHeld(second, "after", 5000), 0u);
    during(300);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    // The portal notes its connections in its own order.
    QStringList got;
    for (const auto& r : registered(portal))
        got.append(r.sessionid + ":" + r.ticket);
    got.sort();
    EXPECT_EQ(got, (QStringList{"s1:F0", "s1:F1", "s2:S0", "s2:S1"}));
}

// The logon's session and the applications' own session ids each keep the tickets left for
// them, and a request takes from its own session's: moving between them, or the same list again,
// drops nothing; a list without a session drops its tickets.
TEST_F(TicketPool, EachSessionOfALogonKeepsItsTickets) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target logon = on(portal.port(), "s1");
    const Target appA = on(portal.port(), "app-a");
    const Target appB = on(portal.port(), "app-b");
    pool.setTargets({logon, appA, appB});
    for (int i = 0; i < 3; ++i)
        for (const Target& t : {appA, appB})
            leaveReady(pool, ended, t, QString::fromStdString(t.sessionid) + QString::number(i));
    pool.setTargets({logon, appA, appB});
    // Requests of two applications, alternating: each takes its own.
    for (int i = 0; i < 4; ++i) {
        const Target& t = i % 2 ? appB : appA;
        EXPECT_EQ(pool.take(t), QString::fromStdString(t.sessionid) + QString::number(i / 2));
    }
    EXPECT_EQ(pool.ready(logon), 0);
    // A list of the same logon without one application keeps the others' tickets.
    pool.setTargets({logon, appA});
    EXPECT_EQ(pool.ready(appB), 0);
    EXPECT_EQ(pool.ready(appA), 1);
    pool.setTargets({logon, appA, appB});
    EXPECT_TRUE(pool.take(appB).isEmpty()) << "a dropped ticket came back";
    EXPECT_EQ(pool.take(appA), QString("app-a2"));
}

// Waits until the portal has noted every registration the pool has begun. The registrations
// noted.
std::vector<portaltest::Registered> caughtUp(TTicketPool& pool, Ended& ended,
                                             nettest::Peer& portal) {
    EXPECT_TRUE(settled(pool, ended, {"127.0.0.1", portal.port(), 0, "u1", "mark"}));
    // A busy machine may keep the portal's own threads waiting long.
    EXPECT_TRUE(portalCaughtUp(portal, 0, 30000));
    return registered(portal);
}

// Ends the logon, so that the pool begins nothing more for it, and waits until the portal has
// noted everything the pool registered. The registrations noted.
std::vector<portaltest::Registered> quietened(TTicketPool& pool, Ended& ended,
                                              nettest::Peer& portal) {
    pool.setTargets({});
    return caughtUp(pool, ended, portal);
}

// A page's requests over sessions of one logon, in the orders and at the paces pages ask at:
// each takes a ticket ready or, if it can wait, is held for one of its own; some of those held
// leave their tickets to the next request into their session. Whatever the number of sessions,
// the order and the pace, the portal gets exactly the registrations given to the pool, every
// ticket carried was registered for its own session and is carried once, and every request that
// can wait carries one; requests that cannot wait register nothing. WEBDESK_TICKET_SECONDS lets
// every row run that long, for a measurement.
TEST_F(TicketPool, NothingIsRegisteredThatWasNotGiven) {
    struct Row {
        const char* name;
        // Application sessions in the logon's list, and the first and number of those asked
        // in turn; the logon's own session first when withLogon.
        int listed;
        int first;
        int asked;
        bool withLogon;
        int paceMs;
        int durationMs;
        // Whether a request is held for a ticket of its own when none is ready.
        bool holds;
        // Every so many held requests one leaves its ticket (0: none).
        int leaveEvery;
        // Every so many requests the same list is set again (0: never).
        int setAgainEvery;
        // A ticket's life (0: as set).
        int lifeMs;
    } rows[] = {
        {"the logon and 8 listed applications in turn, 5 a second, every third leaving its ticket",
         8, 0, 8, true, 200, 3000, true, 3, 0, 0},
        {"20 of 40 sessions in turn", 40, 20, 20, false, 15, 2000, true, 0, 0, 0},
        {"12 of 40 sessions in turn, every other leaving its ticket, the same list set again", 40,
         20, 12, false, 15, 2000, true, 2, 5, 0},
        {"one session in a burst, every other leaving its ticket", 40, 20, 1, false, 1, 300, true,
         2, 0, 0},
        // Requests further apart than a ticket lives.
        {"4 sessions, each request after the tickets expired, every other leaving its ticket", 8, 0,
         4, true, 450, 4000, true, 2, 0, 300},
        {"frames of 20 sessions that cannot wait", 40, 0, 20, false, 15, 1500, false, 0, 0, 0},
    };
    const int seconds = qEnvironmentVariableIntValue("WEBDESK_TICKET_SECONDS");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTicketPool::timings().lifeMs = row.lifeMs > 0 ? row.lifeMs : saved.lifeMs.load();
        nettest::Peer portal({"record"});
        TTicketPool pool;
        Ended ended(pool);
        pool.start();
        std::vector<Target> list{on(portal.port(), "s1")};
        for (int i = 0; i < row.listed; ++i)
            list.push_back(on(portal.port(), "app-" + std::to_string(i)));
        std::vector<Target> asked;
        if (row.withLogon)
            asked.push_back(list.front());
        for (int i = row.first; i < row.first + row.asked; ++i)
            asked.push_back(on(portal.port(), "app-" + std::to_string(i)));
        pool.setTargets(list);

        // The tickets requests carried, with their sessions.
        std::vector<std::pair<QString, QString>> carried;
        int requests = 0;
        int given = 0;
        int left = 0;
        int without = 0;
        QElapsedTimer timer;
        timer.start();
        const int durationMs = seconds > 0 ? seconds * 1000 : row.durationMs;
        while (timer.elapsed() < durationMs) {
            const Target& target = asked[std::size_t(requests) % asked.size()];
            const QString session = QString::fromStdString(target.sessionid);
            ++requests;
            if (row.setAgainEvery > 0 && requests % row.setAgainEvery == 0)
                pool.setTargets(list);
            QString ticket = pool.take(target);
            if (ticket.isEmpty() && row.holds) {
                // Held as the screen holds it: a ticket of its own.
                ticket = QString("%1").arg(requests, 48, 10, QChar('0'));
                const quint64 registration = pool.registerHeld(target, ticket.toStdString(), 5000);
                given += registration != 0;
                if (registration == 0 || ended.of(registration) != std::optional<bool>(true)) {
                    ticket.clear();
                } else if (row.leaveEvery > 0 && given % row.leaveEvery == 0) {
                    // Replaced by the page's next navigation: the next request takes it.
                    pool.unused(ticket);
                    ++left;
                    during(row.paceMs);
                    continue;
                } else {
                    pool.carried(ticket);
                }
            }
            if (ticket.isEmpty())
                ++without;
            else
                carried.emplace_back(session, ticket);
            during(row.paceMs);
        }
        const auto all = quietened(pool, ended, portal);
        std::cout << "[ FIGURES  ] " << row.name << ": " << requests << " requests, "
                  << carried.size() << " carried a ticket, " << left << " left theirs, "
                  << all.size() << " registrations\n";
        EXPECT_EQ(all.size(), std::size_t(given)) << "registrations that were not given";
        QSet<QString> seen;
        for (const auto& [session, ticket] : carried) {
            EXPECT_FALSE(seen.contains(ticket)) << "carried twice";
            seen.insert(ticket);
            const auto at = std::find_if(all.begin(), all.end(), [&wanted = ticket](const auto& r) {
                return r.ticket == wanted;
            });
            ASSERT_NE(at, all.end()) << "a ticket the portal never had";
            EXPECT_EQ(at->sessionid, session);
        }
        if (row.holds) {
            EXPECT_EQ(without, 0) << "requests without a ticket";
        } else {
            EXPECT_EQ(all.size(), 0u);
        }
    }
}

// Five logons in turn, each with navigations into a dozen applications' sessions in rounds,
// some of which leave their tickets: each logon starts with none ready, its registrations are
// its own and exactly those given, and each of its navigations carries a ticket or leaves it.
TEST_F(TicketPool, FiveLogonsInTurnEachWithinItsRequests) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    std::size_t before = 0;
    for (int logon = 0; logon < 5; ++logon) {
        SCOPED_TRACE("logon " + std::to_string(logon));
        const std::string session = "s" + std::to_string(logon);
        std::vector<Target> list{on(portal.port(), session)};
        for (int i = 0; i < 12; ++i)
            list.push_back(on(portal.port(), session + "-app-" + std::to_string(i)));
        pool.setTargets(list);
        EXPECT_EQ(pool.ready(), 0) << "tickets of a logon before";
        int given = 0;
        int served = 0;
        int requests = 0;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 1; i < list.size(); ++i, ++requests) {
                QString ticket = pool.take(list[i]);
                if (ticket.isEmpty()) {
                    ticket = QString("%1-%2").arg(logon).arg(requests);
                    const quint64 registration =
                        pool.registerHeld(list[i], ticket.toStdString(), 5000);
                    given += registration != 0;
                    if (registration == 0 || ended.of(registration) != std::optional<bool>(true))
                        continue;
                    // Every other one in the first round is replaced before it goes.
                    if (round == 0 && i % 2 == 0) {
                        pool.unused(ticket);
                        continue;
                    }
                    pool.carried(ticket);
                }
                ++served;
            }
        }
        const auto all = quietened(pool, ended, portal);
        const std::size_t own = std::size_t(
            std::count_if(all.begin() + std::ptrdiff_t(before), all.end(), [&](const auto& r) {
                return r.sessionid.startsWith(QString::fromStdString(session));
            }));
        EXPECT_EQ(own, all.size() - before) << "a registration for a logon before";
        EXPECT_EQ(own, std::size_t(given));
        // The six left in the first round are carried in the second, by requests that took
        // them ready.
        EXPECT_EQ(served, requests - 6);
        EXPECT_EQ(given, requests - 6);
        std::cout << "[ FIGURES  ] logon " << logon << ": " << requests << " requests, " << served
                  << " carried a ticket, " << own << " registrations\n";
        before = all.size();
    }
}

// A portal that takes TCP and never answers TLS: each attempt ends at its deadline, and the
// next waits for the rest to end instead of hammering the portal, however many navigations are
// held meanwhile. Moving to another session of the logon ends no rest.
TEST_F(TicketPool, FailedRegistrationRestsBeforeTheNextAttempt) {
    TTicketPool::timings().deadlineMs = 200;
    TTicketPool::timings().restMs = 600;
    nettest::Listener mute;
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target logon = on(mute.port(), "s1", 1);
    const Target app = on(mute.port(), "app-a", 1);
    pool.setTargets({logon, app});
    std::vector<int> attempts;
    int held = 0;
    quint64 last = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        const int peer = mute.accept(50);
        if (peer >= 0)
            attempts.push_back(peer);
        // A navigation held once the one before has gone.
        if (last == 0 || ended.of(last, 0).has_value()) {
            last = pool.registerHeld(attempts.size() % 2 ? app : logon, "T" + std::to_string(held),
                                     200);
            held += last != 0;
        }
    }
    for (int peer : attempts)
        ::close(peer);
    EXPECT_EQ(pool.ready(), 0);
    EXPECT_GT(held, 2);
    // One attempt per 0.8 s; without the rest it would be one per 0.2 s.
    EXPECT_GE(attempts.size(), 2u) << "no attempt after the rest";
    EXPECT_LE(attempts.size(), 4u);
}

TEST_F(TicketPool, StoppingCutsAStalledRegistrationShort) {
    TTicketPool::timings().deadlineMs = 20000;
    nettest::Listener mute;
    auto pool = std::make_unique<TTicketPool>();
    pool->start();
    pool->setTargets({on(mute.port(), "s1", 1)});
    pool->registerHeld(on(mute.port(), "s1", 1), "T", 20000);
    const int peer = mute.accept(5000);
    ASSERT_GE(peer, 0);
    QElapsedTimer timer;
    timer.start();
    pool.reset();
    EXPECT_LT(timer.elapsed(), 5000);
    ::close(peer);
}

// A new logon cuts the registration of the old one short, and its failure puts nobody into a
// rest: the new logon's first registration follows at once, on another portal or the same.
TEST_F(TicketPool, ANewLogonCutsTheRegistrationInFlightShort) {
    TTicketPool::timings().deadlineMs = 20000;
    TTicketPool::timings().restMs = 30000;
    {
        SCOPED_TRACE("another portal");
        nettest::Listener mute;
        nettest::Peer portal({"record"});
        TTicketPool pool;
        pool.start();
        pool.setTargets({on(mute.port(), "s1", 1)});
        pool.registerHeld(on(mute.port(), "s1", 1), "T1", 20000);
        const int peer = mute.accept(5000);
        ASSERT_GE(peer, 0);
        pool.setTargets({on(portal.port(), "s2")});
        pool.registerHeld(on(portal.port(), "s2"), "T2", 20000);
        EXPECT_TRUE(eventually([&] { return registeredFor(portal, "s2") >= 1; }, 3000));
        ::close(peer);
    }
    {
        SCOPED_TRACE("the same portal");
        nettest::Listener mute;
        TTicketPool pool;
        pool.start();
        pool.setTargets({on(mute.port(), "s1", 1)});
        pool.registerHeld(on(mute.port(), "s1", 1), "T1", 20000);
        const int first = mute.accept(5000);
        ASSERT_GE(first, 0);
        pool.setTargets({on(mute.port(), "s2", 1)});
        pool.registerHeld(on(mute.port(), "s2", 1), "T2", 20000);
        const int second = mute.accept(3000);
        EXPECT_GE(second, 0) << "the new logon's registration did not come";
        ::close(first);
        if (second >= 0)
            ::close(second);
    }
}

// A ticket given to the pool, for a held navigation or the window's own use, goes out on the
// pool's thread: the bytes the portal gets, its end announced, and the portal's rest after a
// failure, which holds every session's registration at that portal and which a new portal does
// not share.
TEST_F(TicketPool, RegistersAGivenTicketOnItsOwnThread) {
    TTicketPool::timings().deadlineMs = 300;
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    nettest::Listener portal;
    const quint64 first = pool.registerOnce(on(portal.port(), "s1"), "T");
    const int peer = portal.accept(5000);
    ASSERT_GE(peer, 0);
    std::string received;
    char buffer[512];
    for (ssize_t n; (n = read(peer, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(peer);
    EXPECT_EQ(received, TSessionCredentials::registerTicketMessage("u1", "s1", "T"));
    EXPECT_EQ(ended.of(first), std::optional<bool>(true));

    // An application's session fails; the rest that begins holds the logon's too.
    nettest::Listener mute;
    const quint64 failed = pool.registerOnce(on(mute.port(), "app-a", 1), "T");
    const int attempt = mute.accept(5000);
    ASSERT_GE(attempt, 0);
    // The client gives up at its deadline and closes; the rest begins.
    while (read(attempt, buffer, sizeof buffer) > 0) {
    }
    ::close(attempt);
    EXPECT_EQ(ended.of(failed), std::optional<bool>(false));
    const quint64 resting = pool.registerOnce(on(mute.port(), "s1", 1), "T");
    EXPECT_EQ(ended.of(resting, 500), std::optional<bool>(false)) << "not told at once";
    EXPECT_EQ(mute.accept(300), -1) << "the portal was asked again in its rest";
    nettest::Listener other;
    pool.registerOnce(on(other.port(), "s1"), "T");
    const int next = other.accept(5000);
    EXPECT_GE(next, 0) << "another portal shares the rest";
    if (next >= 0)
        ::close(next);

    // While one registration stalls, a bounded number wait their turn; the rest are left out.
    nettest::Listener stalling;
    nettest::Peer recording({"record"});
    pool.registerOnce(on(stalling.port(), "s1", 1), "T");
    const int held = stalling.accept(5000);
    ASSERT_GE(held, 0);
    quint64 last = 0;
    for (int i = 0; i < 2 * TTicketPool::pendingLimit; ++i)
        last =
            std::max(last, pool.registerOnce(on(recording.port(), "s1"), "T" + std::to_string(i)));
    ::close(held);
    QSet<QString> waited;
    for (int i = 0; i < TTicketPool::pendingLimit; ++i)
        waited.insert(QString("T%1").arg(i));
    QSet<QString> got;
    // They go in turn: once the last one given has ended, so has every one before.
    EXPECT_EQ(ended.of(last), std::optional<bool>(true));
    for (const auto& r : caughtUp(pool, ended, recording))
        got.insert(r.ticket);
    EXPECT_EQ(got, waited) << "the first ones given, each once";

    // One whose time ran out while it waited its turn is not sent, and the portal, never asked,
    // does not rest for it.
    const quint64 late = pool.registerOnce(on(recording.port(), "s1"), "late", 0);
    EXPECT_EQ(ended.of(late), std::optional<bool>(false));
    const quint64 after = pool.registerOnce(on(recording.port(), "s1"), "after");
    EXPECT_EQ(ended.of(after), std::optional<bool>(true)) << "the portal rested for it";
}

// The registrations for session once the portal has noted every one the pool began.
std::size_t caughtUpFor(TTicketPool& pool, Ended& ended, nettest::Peer& portal,
                        const QString& session) {
    const auto all = caughtUp(pool, ended, portal);
    return std::size_t(std::count_if(all.begin(), all.end(),
                                     [&](const auto& r) { return r.sessionid == session; }));
}

// Navigations held for tickets of their own, as the screen holds them (none ready, then one of
// its own registered): one whose request carried its ticket spends nothing of the reserve; one
// that no request carried spends a credit, so that after the reserve's worth the next is not held,
// and a request going without gives nothing back. A registration left out before the portal was
// asked spends nothing; one the portal got for a navigation dropped meanwhile is ready for the
// next navigation of its session. A new logon starts with the reserve again.
TEST_F(TicketPool, HeldRegistrationsThatNoRequestCarriedSpendTheReserve) {
    using Asker = TTicketPool::Asker;
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    Target logon = on(portal.port(), "s1");
    pool.setTargets({logon});
    int number = 0;
    // Holds a navigation into logon's session: whether it was held.
    const auto hold = [&](bool carried) {
        EXPECT_TRUE(pool.take(logon, Asker::request).isEmpty()) << "a ticket ready";
        const std::string ticket = "T" + std::to_string(number++);
        const quint64 registration = pool.registerHeld(logon, ticket, 5000);
        if (registration == 0)
            return false;
        EXPECT_EQ(ended.of(registration), std::optional<bool>(true));
        if (carried)
            pool.carried(QString::fromStdString(ticket));
        return true;
    };
    const int many = 2 * TTicketPool::reserve;
    int held = 0;
    for (int i = 0; i < many; ++i)
        held += hold(true);
    EXPECT_EQ(held, many) << "navigations that carried their tickets spent the reserve";
    held = 0;
    for (int i = 0; i < many; ++i)
        held += hold(false);
    EXPECT_EQ(held, TTicketPool::reserve) << "held navigations that no request carried";
    EXPECT_EQ(caughtUpFor(pool, ended, portal, "s1"), std::size_t(many + TTicketPool::reserve));
    // The navigation not held goes without a ticket, which gives nothing back.
    EXPECT_FALSE(hold(false)) << "a request that went without gave a credit back";

    SCOPED_TRACE("a new logon");
    logon = on(portal.port(), "s2");
    pool.setTargets({logon});
    held = 0;
    for (int i = 0; i < many; ++i)
        held += hold(false);
    EXPECT_EQ(held, TTicketPool::reserve);

    SCOPED_TRACE("left out before the portal was asked");
    logon = on(portal.port(), "s3");
    pool.setTargets({logon});
    TTicketPool::timings().deadlineMs = 2000;
    nettest::Listener mute;
    pool.registerOnce(on(mute.port(), "s3", 1), "stalls");
    const int stalled = mute.accept(5000);
    ASSERT_GE(stalled, 0);
    held = 0;
    for (int i = 0; i < many; ++i) {
        const quint64 registration = pool.registerHeld(logon, "W" + std::to_string(i), 5000);
        held += registration != 0;
        pool.withdraw(registration);
    }
    ::close(stalled);
    EXPECT_EQ(held, many) << "registrations the portal never saw spent the reserve";

    SCOPED_TRACE("dropped once the portal had it");
    const quint64 registration = pool.registerHeld(logon, "D", 5000);
    ASSERT_NE(registration, 0u);
    EXPECT_EQ(ended.of(registration), std::optional<bool>(true));
    pool.withdraw(registration);
    EXPECT_EQ(pool.take(logon, Asker::request), QString("D"));
    EXPECT_EQ(caughtUpFor(pool, ended, portal, "s3"), 1u) << "only the one its navigation left";
}

// Held navigations for target that no request carries, one after the other, until one is not
// held: how much of the logon's reserve was left.
int reserveLeft(TTicketPool& pool, Ended& ended, const Target& target) {
    int held = 0;
    for (int i = 0; i < 2 * TTicketPool::reserve; ++i) {
        const quint64 registration = pool.registerHeld(target, "H" + std::to_string(i), 5000);
        if (registration == 0)
            break;
        ++held;
        EXPECT_EQ(ended.of(registration), std::optional<bool>(true));
    }
    return held;
}

// A ticket lent to a navigation that no request carried (the navigation replaced, stopped or
// refused by the engine) is ready for the next navigation of its session, whether its
// registration had ended or was still under way: a page whose navigations keep leaving their
// tickets neither spends the reserve nor has the portal asked again.
TEST_F(TicketPool, TicketsThatNavigationsLeftAreReadyAgain) {
    using Asker = TTicketPool::Asker;
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target logon = on(portal.port(), "s1");
    const Target app = on(portal.port(), "app-a");
    pool.setTargets({logon, app});
    struct Row {
        const char* name;
        Target target;
        bool leftOnceRegistered;
    };
    for (const Row& row : {Row{"left while the portal is asked", logon, false},
                           Row{"left once the portal has it", app, true}}) {
        SCOPED_TRACE(row.name);
        int withTicket = 0;
        for (int i = 0; i < 2 * TTicketPool::reserve; ++i) {
            QString ticket = pool.take(row.target, Asker::decided);
            if (!ticket.isEmpty()) {
                ++withTicket;
                pool.unused(ticket);
                continue;
            }
            ticket = QString::fromStdString(row.target.sessionid) + "-" + QString::number(i);
            const quint64 registration = pool.registerHeld(row.target, ticket.toStdString(), 5000);
            ASSERT_NE(registration, 0u) << "navigation " << i << " not held";
            if (row.leftOnceRegistered) {
                EXPECT_EQ(ended.of(registration), std::optional<bool>(true));
            }
            pool.unused(ticket);
            EXPECT_EQ(ended.of(registration), std::optional<bool>(true));
        }
        EXPECT_EQ(withTicket, 2 * TTicketPool::reserve - 1);
    }
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    EXPECT_EQ(registeredFor(portal, "s1"), 1u);
    EXPECT_EQ(registeredFor(portal, "app-a"), 1u);
    // Once carried, the reserve is whole again.
    for (const Target& target : {logon, app}) {
        const QString ticket = pool.take(target, Asker::decided);
        EXPECT_EQ(ticket, QString::fromStdString(target.sessionid) + "-0");
        pool.carried(ticket);
    }
    EXPECT_EQ(reserveLeft(pool, ended, logon), TTicketPool::reserve);
}

// A held navigation's bound counts from when it was held: a registration that waited its turn
// behind a stalled one beyond it is not sent, since its navigation has gone without it.
TEST_F(TicketPool, AHeldRegistrationKeepsTheBoundOfItsNavigation) {
    TTicketPool::timings().deadlineMs = 800;
    nettest::Peer portal({"record"});
    nettest::Listener mute;
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target logon = on(portal.port(), "s1");
    pool.setTargets({logon});
    pool.registerOnce(on(mute.port(), "s1", 1), "stalls");
    const int stalled = mute.accept(5000);
    ASSERT_GE(stalled, 0);
    const quint64 late = pool.registerHeld(logon, "late", 300);
    ASSERT_NE(late, 0u);
    EXPECT_EQ(ended.of(late), std::optional<bool>(false));
    ::close(stalled);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    EXPECT_EQ(registeredFor(portal, "s1"), 0u) << "sent after its navigation's bound";
}

// The reserve counts only the registrations that no request carried. The reserve's worth of
// navigations is held and leaves its tickets ready; what becomes of those tickets decides how
// much of the reserve the logon has after: a ticket that a request takes and carries gives its
// credit back, one that expires unused does not; a new logon has its reserve again.
TEST_F(TicketPool, OnlyWhatNoRequestCarriedSpendsTheReserve) {
    using Asker = TTicketPool::Asker;
    enum class Then { expire, takenByARequest, decidedAndCarried, decidedLeftAndExpired };
    const struct Row {
        const char* name;
        Then then;
        int left;
    } rows[] = {
        {"left tickets that expire", Then::expire, 0},
        {"left tickets that requests take", Then::takenByARequest, TTicketPool::reserve},
        {"left tickets decided for navigations that carry them", Then::decidedAndCarried,
         TTicketPool::reserve},
        {"left tickets decided for navigations that leave them again, which then expire",
         Then::decidedLeftAndExpired, 0},
    };
    nettest::Peer portal({"record"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTicketPool::timings().lifeMs = saved.lifeMs.load();
        TTicketPool pool;
        Ended ended(pool);
        pool.start();
        const Target logon = on(portal.port(), "s1");
        const Target app = on(portal.port(), "app-a");
        pool.setTargets({logon, app});
        for (int i = 0; i < TTicketPool::reserve; ++i)
            leaveReady(pool, ended, i % 2 ? logon : app, "R" + QString::number(i));
        EXPECT_EQ(pool.registerHeld(logon, "beyond", 5000), 0u) << "held beyond the reserve";
        if (row.then != Then::expire) {
            const Asker asker = row.then == Then::takenByARequest ? Asker::request : Asker::decided;
            QStringList taken;
            for (const Target& t : {logon, app})
                for (QString ticket; !(ticket = pool.take(t, asker)).isEmpty();)
                    taken.append(ticket);
            EXPECT_EQ(taken.size(), TTicketPool::reserve);
            for (const QString& ticket : taken) {
                if (row.then == Then::decidedAndCarried)
                    pool.carried(ticket);
                if (row.then == Then::decidedLeftAndExpired)
                    pool.unused(ticket);
            }
        }
        if (row.left == 0) {
            EXPECT_EQ(pool.ready(), TTicketPool::reserve);
            TTicketPool::timings().lifeMs = 200;
            ASSERT_TRUE(eventually([&] { return pool.ready() == 0; })) << "tickets did not expire";
            TTicketPool::timings().lifeMs = saved.lifeMs.load();
        } else {
            EXPECT_EQ(pool.ready(), 0);
        }
        EXPECT_EQ(reserveLeft(pool, ended, logon), row.left);

        pool.setTargets({on(portal.port(), "s2")});
        EXPECT_EQ(reserveLeft(pool, ended, on(portal.port(), "s2")), TTicketPool::reserve)
            << "a new logon without its reserve";
    }
}

// A port on loopback where the portal is down (nobody listens) until it comes back.
class PortalThatComesBack {
public:
    PortalThatComesBack() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            number = ntohs(address.sin_port);
    }
    PortalThatComesBack(const PortalThatComesBack&) = delete;
    PortalThatComesBack& operator=(const PortalThatComesBack&) = delete;
    ~PortalThatComesBack() {
        if (fd >= 0)
            ::close(fd);
    }
    int port() const { return number; }
    // Takes connections from now on; the kernel accepts them and the registrations' bytes.
    bool comeBack() { return ::listen(fd, 256) == 0; }

private:
    int fd = -1;
    int number = 0;
};

// A registration that fails (the portal down) gives back the credit it spent, and its ticket
// never goes out, whether its navigation left it while the portal was asked or once it had
// failed: however many navigations are held while the portal is down, the logon has its whole
// reserve once the portal is back, and still no more.
TEST_F(TicketPool, AFailedRegistrationsTicketIsNeverHandedOut) {
    using Asker = TTicketPool::Asker;
    TTicketPool::timings().restMs = 0;
    PortalThatComesBack portal;
    ASSERT_NE(portal.port(), 0);
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target logon = on(portal.port(), "s1");
    pool.setTargets({logon});
    enum class Left { underWay, onceFailed, withdrawnOnceFailed, never };
    const struct Row {
        const char* name;
        Left left;
    } rows[] = {
        {"left while the portal is asked", Left::underWay},
        {"left once it failed", Left::onceFailed},
        {"withdrawn once it failed", Left::withdrawnOnceFailed},
        {"never left", Left::never},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < 2 * TTicketPool::reserve; ++i) {
            const QString ticket = "F" + QString::number(number++);
            const quint64 registration = pool.registerHeld(logon, ticket.toStdString(), 5000);
            ASSERT_NE(registration, 0u) << ticket.toStdString() << " not held";
            if (row.left == Left::underWay)
                pool.unused(ticket);
            ASSERT_EQ(ended.of(registration), std::optional<bool>(false));
            if (row.left == Left::onceFailed)
                pool.unused(ticket);
            if (row.left == Left::withdrawnOnceFailed)
                pool.withdraw(registration);
            EXPECT_TRUE(pool.take(logon, Asker::decided).isEmpty()) << "a failed ticket decided";
            EXPECT_TRUE(pool.take(logon).isEmpty()) << "a failed ticket taken";
        }
    }
    ASSERT_TRUE(portal.comeBack());
    EXPECT_EQ(reserveLeft(pool, ended, logon), TTicketPool::reserve);
}

// A logon that lasts a working day never runs out of tickets: registrations that no request
// carried (unused until they expired, their tabs closed) spend the reserve only for a stretch of
// time, after which the next request is held for its own ticket again. Within the stretch the
// reserve still bounds them.
TEST_F(TicketPool, TheReserveBoundsEachStretchOfTimeNotTheLogon) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target logon = on(portal.port(), "s1");
    pool.setTargets({logon});
    TTicketPool::timings().reserveWindowMs = 3000;
    int number = 0;
    // A held request's registration that nothing carries: whether it was held.
    const auto unused = [&] {
        const quint64 registration = pool.registerHeld(logon, "U" + std::to_string(number++), 5000);
        if (registration != 0) {
            EXPECT_EQ(ended.of(registration), std::optional<bool>(true));
        }
        return registration != 0;
    };
    int held = 0;
    for (int i = 0; i < 100; ++i)
        held += unused();
    // The reserve is a page's worth of navigations and frames: 32.
    EXPECT_EQ(held, 32) << "within one stretch";
    // Each credit comes back a window after it was spent: the next stretch holds as many again
    // once they have all come back, and no more.
    held = 0;
    EXPECT_TRUE(eventually(
        [&] {
            held += unused();
            return held >= 32;
        },
        30000));
    for (int i = 0; i < 100; ++i)
        held += unused();
    EXPECT_EQ(held, 32) << "in the next stretch";
    // A request that carries its ticket still gives its credit back at once: once one credit
    // has come back, it is enough for every request.
    const auto carried = [&](const std::string& ticket) {
        const quint64 registration = pool.registerHeld(logon, ticket, 5000);
        if (registration == 0)
            return false;
        EXPECT_EQ(ended.of(registration), std::optional<bool>(true));
        pool.carried(QString::fromStdString(ticket));
        return true;
    };
    ASSERT_TRUE(eventually([&] { return carried("C"); }, 30000));
    for (int i = 0; i < 100; ++i) {
        const std::string ticket = "C" + std::to_string(i);
        const quint64 registration = pool.registerHeld(logon, ticket, 5000);
        ASSERT_NE(registration, 0u) << i;
        EXPECT_EQ(ended.of(registration), std::optional<bool>(true));
        pool.carried(QString::fromStdString(ticket));
    }
}

} // namespace
