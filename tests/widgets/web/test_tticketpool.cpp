// The tickets registered for the web screen's requests: drawn and announced by the pool's own
// thread, ahead for what frames use or at once for a navigation that waits, each handed out once,
// kept per session of a logon, never more than the capacity waiting, none of another logon, the
// portal's registrations within the requests and a reserve whatever their order and pace, a
// failing portal left alone for a while, an idle logon quiet, and a stop or a new logon that cuts
// a stalled registration short. The client's own certificate
// files are in place, so that TLS registrations really reach their handshake.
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

// Frames asking for target n times in a row, as a page's do: from then on the pool keeps n
// ready. The tickets they took meanwhile.
QSet<QString> framesAsk(TTicketPool& pool, const Target& target, int n) {
    QSet<QString> taken;
    for (int i = 0; i < n; ++i)
        taken.insert(pool.take(target));
    taken.remove(QString());
    return taken;
}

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
        t.busyMs = saved.busyMs.load();
    }
    static Target on(int port, const std::string& session, int mode = 0) {
        return {"127.0.0.1", port, mode, "u1", session};
    }
    TTicketPool::Timings saved{
        TTicketPool::timings().deadlineMs.load(), TTicketPool::timings().restMs.load(),
        TTicketPool::timings().lifeMs.load(), TTicketPool::timings().busyMs.load()};
};

// The registrations of registerOnce that have ended, as the pool announced them.
class Ended {
public:
    explicit Ended(TTicketPool& pool) {
        connection = QObject::connect(
            &pool, &TTicketPool::registered, &pool,
            [this](quint64 registration, bool sent) {
                QMutexLocker locker(&mutex);
                ended.emplace_back(registration, sent);
            },
            Qt::DirectConnection);
    }
    // Gone before the pool when a case ends early: the pool's thread no longer notes here.
    ~Ended() { QObject::disconnect(connection); }
    // Whether registration has ended, and whether it was sent; waits up to timeoutMs.
    std::optional<bool> of(quint64 registration, int timeoutMs = 5000) {
        std::optional<bool> sent;
        eventually(
            [&] {
                QMutexLocker locker(&mutex);
                for (const auto& [r, s] : ended)
                    if (r == registration)
                        sent = s;
                return sent.has_value();
            },
            timeoutMs);
        return sent;
    }

private:
    QMetaObject::Connection connection;
    QMutex mutex;
    std::vector<std::pair<quint64, bool>> ended;
};

// The pool's thread registers one at a time, and decides on its next registration ahead in the
// same step as it puts a ticket in: a registration given to it once a state it reached has been
// seen ends after any it began on that state. One whose time has run out already, which no
// portal sees; waits for its end.
bool settled(TTicketPool& pool, Ended& ended, const Target& any) {
    const quint64 mark = pool.registerOnce(any, "mark", 0);
    return mark != 0 && ended.of(mark).has_value();
}

TEST_F(TicketPool, RegistersAheadAndHandsOutEachTicketOnce) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target target = on(portal.port(), "s1");
    const Target other = on(portal.port(), "app-a");
    pool.setTargets({target, other});
    // Frames ask for the other session twice: the pool gives every target that wants tickets its
    // first before any its second, so the logon's, had it wanted one, came before the other's
    // second.
    framesAsk(pool, other, 2);
    ASSERT_TRUE(eventually([&] { return pool.ready(other) == 2; }));
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    EXPECT_EQ(registeredFor(portal, "s1"), 0u) << "registered before any request";
    const QSet<QString> burst = framesAsk(pool, target, 2 * TTicketPool::capacity);
    ASSERT_TRUE(eventually([&] { return pool.ready(target) >= TTicketPool::capacity; }));
    // A full pool stays as it is: no registration beyond the capacity.
    ASSERT_TRUE(settled(pool, ended, target));
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    std::vector<portaltest::Registered> ahead;
    for (const auto& r : registered(portal))
        if (r.sessionid == "s1" && !burst.contains(r.ticket))
            ahead.push_back(r);
    ASSERT_EQ(ahead.size(), std::size_t(TTicketPool::capacity));

    // Taken while the thread refills the pool: each once, the ones registered ahead first.
    QSet<QString> taken;
    QSet<QString> first;
    for (int i = 0; i < 3 * TTicketPool::capacity; ++i) {
        QString ticket;
        ASSERT_TRUE(eventually([&] { return !(ticket = pool.take(target)).isEmpty(); }));
        EXPECT_FALSE(taken.contains(ticket));
        taken.insert(ticket);
        if (i < TTicketPool::capacity)
            first.insert(ticket);
    }
    QSet<QString> registeredAhead;
    for (const auto& registration : ahead)
        registeredAhead.insert(registration.ticket);
    EXPECT_EQ(first, registeredAhead);
    ASSERT_TRUE(eventually([&] { return pool.ready(target) == TTicketPool::capacity; }));
    for (const auto& r : registered(portal)) {
        EXPECT_TRUE(r.sessionid == "s1" || r.sessionid == "app-a") << r.sessionid.toStdString();
        EXPECT_EQ(r.ticket.size(), 48);
    }
}

// A new logon or a logoff: the tickets of before never go out.
TEST_F(TicketPool, AnotherLogonDropsTheTicketsOfTheOldOne) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    pool.start();
    const Target first = on(portal.port(), "s1");
    const Target second = on(portal.port(), "s2");
    pool.setTargets({first});
    QSet<QString> burst = framesAsk(pool, first, TTicketPool::capacity);
    ASSERT_TRUE(eventually([&] { return pool.ready() == TTicketPool::capacity; }));

    pool.setTargets({second});
    EXPECT_TRUE(pool.take(first).isEmpty()) << "taken from the session before";
    // Whatever is ready at once, and the first one registered after, is the new session's: the
    // pool's thread may already have registered some for it.
    EXPECT_EQ(pool.ready(), 0) << "tickets of the session before kept";
    QStringList tickets = framesAsk(pool, second, TTicketPool::capacity).values();
    QString next;
    ASSERT_TRUE(eventually([&] { return !(next = pool.take(second)).isEmpty(); }));
    tickets.append(next);
    for (const QString& ticket : tickets) {
        QString session;
        // The portal notes a registration a moment after the client has closed it.
        EXPECT_TRUE(eventually([&] {
            for (const auto& r : registered(portal))
                if (r.ticket == ticket)
                    session = r.sessionid;
            return !session.isEmpty();
        }));
        EXPECT_EQ(session, "s2") << "a ticket of the session before";
    }

    // Logged off: nothing is kept, nothing more registered.
    ASSERT_TRUE(eventually([&] { return pool.ready() == TTicketPool::capacity; }));
    pool.setTargets({});
    EXPECT_EQ(pool.ready(), 0);
    EXPECT_TRUE(pool.take(second).isEmpty());
    // Each logon's pool was full, so none was under way: the old one's, those taken and the new
    // one's.
    const std::size_t before =
        2 * TTicketPool::capacity + std::size_t(tickets.size() + burst.size());
    EXPECT_TRUE(eventually([&] { return registered(portal).size() >= before; }));
    during(500);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    EXPECT_EQ(registered(portal).size(), before);
}

// The logon's session and the applications' own session ids each have tickets registered ahead,
// and a request takes from its own session's: moving between them drops nothing.
TEST_F(TicketPool, EachSessionOfALogonKeepsItsTickets) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    pool.start();
    const Target logon = on(portal.port(), "s1");
    const Target appA = on(portal.port(), "app-a");
    const Target appB = on(portal.port(), "app-b");
    pool.setTargets({logon, appA, appB});
    // Frames of each application once: from then on each is kept filled.
    QSet<QString> taken;
    for (const Target& t : {appA, appB})
        taken.insert(pool.take(t));
    taken.remove(QString());
    for (const Target& t : {appA, appB})
        ASSERT_TRUE(eventually([&] { return pool.ready(t) >= 1; })) << t.sessionid;

    // Frames of two applications, alternating, as fast as a page asks: each takes its own.
    for (int i = 0; i < 6; ++i) {
        const Target& t = i % 2 ? appB : appA;
        QString ticket;
        ASSERT_TRUE(eventually([&] { return !(ticket = pool.take(t)).isEmpty(); }, 3000))
            << "request " << i << " of " << t.sessionid;
        EXPECT_FALSE(taken.contains(ticket));
        taken.insert(ticket);
        EXPECT_TRUE(eventually([&] {
            const auto now = registered(portal);
            return std::any_of(now.begin(), now.end(), [&](const auto& r) {
                return r.ticket == ticket && r.sessionid == QString::fromStdString(t.sessionid);
            });
        })) << "ticket not registered for "
            << t.sessionid;
    }
    // Nothing registered was thrown away: every ticket is taken or still ready.
    ASSERT_TRUE(eventually(
        [&] { return registered(portal).size() == std::size_t(taken.size() + pool.ready()); }));

    // A list of the same logon without one application keeps the others' tickets.
    const int aReady = pool.ready(appA);
    pool.setTargets({logon, appA});
    EXPECT_EQ(pool.ready(appB), 0);
    EXPECT_GE(pool.ready(appA), aReady);
}

// A list naming many session ids does not mean as many registrations ahead: the logon's session
// is filled and no other target gets a ticket before a frame asks for it. A session beyond the
// bound that a frame asks for becomes a target with one ticket, and gets one more each time it is
// asked again; it makes room by the target asked for least recently, never the logon's own, and
// keeps its tickets when the same list comes again.
TEST_F(TicketPool, TargetsAreBounded) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    std::vector<Target> targets;
    for (int i = 0; i < 40; ++i)
        targets.push_back(on(portal.port(), "s" + std::to_string(i)));
    pool.setTargets(targets);
    const QSet<QString> burst = framesAsk(pool, targets.front(), TTicketPool::capacity);
    const std::size_t ahead = TTicketPool::capacity + std::size_t(burst.size());
    ASSERT_TRUE(eventually([&] { return pool.ready(targets.front()) >= TTicketPool::capacity; }));
    ASSERT_TRUE(settled(pool, ended, targets.front()));
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    EXPECT_EQ(registered(portal).size(), ahead);
    EXPECT_EQ(registeredFor(portal, "s0"), ahead);

    const Target& beyond = targets[20];
    EXPECT_TRUE(pool.take(beyond).isEmpty());
    ASSERT_TRUE(eventually([&] { return pool.ready(beyond) >= 1; }));
    ASSERT_TRUE(settled(pool, ended, beyond));
    EXPECT_EQ(pool.ready(beyond), 1) << "filled before it was asked again";
    EXPECT_FALSE(pool.take(beyond).isEmpty());
    ASSERT_TRUE(eventually([&] { return pool.ready(beyond) >= 2; }));
    ASSERT_TRUE(settled(pool, ended, beyond));
    EXPECT_EQ(pool.ready(beyond), 2) << "more than its frames asked for";
    pool.setTargets(targets);
    EXPECT_EQ(pool.ready(beyond), 2) << "the same list dropped it";

    // Every other target asked for after the logon: the logon's session is the one asked for
    // least recently, and still not the one that makes room.
    for (const Target& target : targets)
        if (!(target == targets.front()))
            pool.take(target);
    EXPECT_EQ(pool.ready(targets.front()), TTicketPool::capacity);
    EXPECT_FALSE(pool.take(targets.front()).isEmpty()) << "the logon's session made room";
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

// A page's requests over sessions of one logon, in the orders and at the paces pages ask at: frames
// that take what is ready, and navigations that wait for a ticket of their own when none is.
// Whatever the number of sessions, the order and the pace, the registrations follow the requests
// (at most one each beyond a bounded reserve), every ticket taken was registered for its own
// session, every navigation gets one, and as long as the sessions fit the pool nearly every frame
// after the first rounds carries one. WEBDESK_TICKET_SECONDS lets every row run that long, for a
// measurement.
TEST_F(TicketPool, RegistrationsFollowTheRequests) {
    using Asker = TTicketPool::Asker;
    struct Row {
        const char* name;
        Asker asker;
        // Application sessions in the logon's list, and the first and number of those asked
        // in turn; the logon's own session first when withLogon.
        int listed;
        int first;
        int asked;
        bool withLogon;
        int paceMs;
        int durationMs;
        // Every so many requests the same list is set again (0: never).
        int setAgainEvery;
        // After so many requests nearly every frame carries a ticket (-1: beyond the pool).
        int warmUp;
        // A ticket's life and how long a frame's request keeps its target filled (0: as set).
        int lifeMs;
    } rows[] = {
        {"the logon and 8 listed applications in turn, 5 a second", Asker::frame, 8, 0, 8, true,
         200, 4000, 0, 9, 0},
        {"8 sessions in turn", Asker::frame, 40, 20, 8, false, 15, 2000, 0, 16, 0},
        {"9 sessions in turn", Asker::frame, 40, 20, 9, false, 15, 2000, 0, 18, 0},
        {"12 sessions in turn", Asker::frame, 40, 20, 12, false, 15, 2000, 0, 24, 0},
        {"20 sessions in turn", Asker::frame, 40, 20, 20, false, 15, 2000, 0, -1, 0},
        {"one session in a burst", Asker::frame, 40, 20, 1, false, 1, 300, 0, -1, 0},
        {"12 sessions in turn, the same list set again", Asker::frame, 40, 20, 12, false, 15, 2000,
         5, 24, 0},
        // Requests further apart than a ticket lives.
        {"frames of 4 sessions, each request after the tickets expired", Asker::frame, 8, 0, 4,
         true, 450, 4000, 0, -1, 300},
        {"navigations into 4 applications, each after the tickets expired", Asker::navigation, 8, 0,
         4, true, 450, 4000, 0, -1, 300},
        {"navigations into 20 applications in turn", Asker::navigation, 40, 0, 20, false, 15, 1500,
         0, -1, 0},
    };
    const int seconds = qEnvironmentVariableIntValue("WEBDESK_TICKET_SECONDS");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& t = TTicketPool::timings();
        t.lifeMs = row.lifeMs > 0 ? row.lifeMs : saved.lifeMs.load();
        t.busyMs = row.lifeMs > 0 ? row.lifeMs : saved.busyMs.load();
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

        std::vector<std::pair<QString, QString>> taken;
        int requests = 0;
        int held = 0;
        int afterWarmUp = 0;
        int servedAfterWarmUp = 0;
        QElapsedTimer timer;
        timer.start();
        const int durationMs = seconds > 0 ? seconds * 1000 : row.durationMs;
        while (timer.elapsed() < durationMs) {
            const Target& target = asked[std::size_t(requests) % asked.size()];
            QString ticket = pool.take(target, row.asker);
            if (ticket.isEmpty() && row.asker == Asker::navigation) {
                // Held as the screen holds it: a ticket of its own, registered at once.
                ticket = QString("%1").arg(requests, 48, 10, QChar('0'));
                const quint64 registration = pool.registerOnce(target, ticket.toStdString());
                ++held;
                EXPECT_EQ(ended.of(registration), std::optional<bool>(true))
                    << "a navigation without its ticket";
            }
            if (row.warmUp >= 0 && requests >= row.warmUp) {
                ++afterWarmUp;
                servedAfterWarmUp += !ticket.isEmpty();
            }
            if (!ticket.isEmpty())
                taken.emplace_back(QString::fromStdString(target.sessionid), ticket);
            ++requests;
            if (row.setAgainEvery > 0 && requests % row.setAgainEvery == 0)
                pool.setTargets(list);
            during(row.paceMs);
        }
        const auto all = quietened(pool, ended, portal);
        std::cout << "[ FIGURES  ] " << row.name << ": " << requests << " requests, "
                  << taken.size() << " carried a ticket (" << held << " held for their own), "
                  << all.size() << " registrations\n";
        EXPECT_LE(all.size(), std::size_t(requests + TTicketPool::reserve));
        QSet<QString> seen;
        for (const auto& [session, ticket] : taken) {
            EXPECT_FALSE(seen.contains(ticket)) << "taken twice";
            seen.insert(ticket);
            const auto at = std::find_if(all.begin(), all.end(),
                                         [&](const auto& r) { return r.ticket == ticket; });
            ASSERT_NE(at, all.end()) << "a ticket the portal never had";
            EXPECT_EQ(at->sessionid, session);
        }
        if (row.asker == Asker::navigation) {
            EXPECT_EQ(taken.size(), std::size_t(requests)) << "navigations without a ticket";
        }
        if (row.warmUp >= 0) {
            EXPECT_GE(servedAfterWarmUp, afterWarmUp * 9 / 10)
                << "of " << afterWarmUp << " requests after the first rounds";
        }
    }
}

// Five logons in turn, each with frames of a dozen applications' sessions asking in rounds: each
// logon's registrations are its own and stay within its requests and the reserve, and each new
// logon's frames are served again from the second round on.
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
        int requests = 0;
        int servedLast = 0;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 1; i < list.size(); ++i, ++requests) {
                const bool served = !pool.take(list[i]).isEmpty();
                servedLast += round == 2 && served;
                during(10);
            }
        }
        const auto all = quietened(pool, ended, portal);
        const std::size_t own = std::size_t(
            std::count_if(all.begin() + std::ptrdiff_t(before), all.end(), [&](const auto& r) {
                return r.sessionid.startsWith(QString::fromStdString(session));
            }));
        EXPECT_EQ(own, all.size() - before) << "a registration for a logon before";
        EXPECT_LE(own, std::size_t(requests + TTicketPool::reserve));
        EXPECT_GE(servedLast, 11) << "of 12 frames in the last round";
        std::cout << "[ FIGURES  ] logon " << logon << ": " << requests << " requests, "
                  << servedLast << " of 12 served in the last round, " << own << " registrations\n";
        before = all.size();
    }
}

// An idle logon registers nothing, however its tickets expire: work ahead follows the frames,
// and a navigation after the pause waits for a ticket of its own. A frame's request makes the
// pool fill its target again.
TEST_F(TicketPool, AnIdleLogonIsQuiet) {
    auto& t = TTicketPool::timings();
    t.lifeMs = 300;
    t.busyMs = 300;
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    const Target logon = on(portal.port(), "s1");
    const Target app = on(portal.port(), "app-a");
    pool.setTargets({logon, app});
    pool.take(app);
    during(500);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    const std::size_t before = registered(portal).size();
    during(2000);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    EXPECT_EQ(registered(portal).size(), before) << "registrations of an idle logon";
    EXPECT_EQ(pool.ready(), 0);

    t.lifeMs = 60000;
    for (int i = 0; i < 3; ++i)
        pool.take(logon);
    EXPECT_TRUE(eventually([&] { return pool.ready(logon) == 3; }));
    EXPECT_TRUE(settled(pool, ended, logon));
    EXPECT_EQ(pool.ready(logon), 3) << "more than its frames asked for";
    EXPECT_EQ(pool.ready(app), 0) << "filled a target no frame asked for lately";
}

// At the end of a busy minute the tickets that nothing took expire; they are not replaced by
// more that nothing takes, and nothing else is registered after it.
TEST_F(TicketPool, TheEndOfABusyMinuteRegistersNothingUnused) {
    auto& t = TTicketPool::timings();
    t.lifeMs = 2000;
    t.busyMs = 2000;
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    std::vector<Target> list{on(portal.port(), "s1")};
    for (int i = 0; i < 5; ++i)
        list.push_back(on(portal.port(), "app-" + std::to_string(i)));
    const double start = portaltest::monotonicNow();
    pool.setTargets(list);
    during(500);
    pool.take(list[1]);
    during(4000);
    const auto all = quietened(pool, ended, portal);
    std::string timeline;
    std::size_t late = 0;
    for (const auto& r : all) {
        timeline += std::to_string(r.at - start).substr(0, 4) + " ";
        // The ticket expires at 2.5 s, as its minute ends.
        late += r.at - start > 1.0;
    }
    std::cout << "[ FIGURES  ] registrations at (s): " << timeline << "\n";
    EXPECT_EQ(late, 0u) << "after 1 s";
    // One for the frame that asked.
    EXPECT_EQ(all.size(), 1u);
}

// A portal that takes TCP and never answers TLS: each attempt ends at its deadline, and the
// next waits for the rest to end instead of hammering the portal. Moving to another session of
// the logon ends no rest.
TEST_F(TicketPool, FailedRegistrationRestsBeforeTheNextAttempt) {
    TTicketPool::timings().deadlineMs = 200;
    TTicketPool::timings().restMs = 600;
    nettest::Listener mute;
    TTicketPool pool;
    pool.start();
    const Target logon = on(mute.port(), "s1", 1);
    const Target app = on(mute.port(), "app-a", 1);
    pool.setTargets({logon, app});
    std::vector<int> attempts;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        const int peer = mute.accept(50);
        if (peer >= 0)
            attempts.push_back(peer);
        pool.take(attempts.size() % 2 ? app : logon);
    }
    for (int peer : attempts)
        ::close(peer);
    EXPECT_EQ(pool.ready(), 0);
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
    pool->take(on(mute.port(), "s1", 1));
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
        pool.take(on(mute.port(), "s1", 1));
        const int peer = mute.accept(5000);
        ASSERT_GE(peer, 0);
        pool.setTargets({on(portal.port(), "s2")});
        pool.take(on(portal.port(), "s2"));
        EXPECT_TRUE(eventually([&] { return registeredFor(portal, "s2") >= 1; }, 3000));
        ::close(peer);
    }
    {
        SCOPED_TRACE("the same portal");
        nettest::Listener mute;
        TTicketPool pool;
        pool.start();
        pool.setTargets({on(mute.port(), "s1", 1)});
        pool.take(on(mute.port(), "s1", 1));
        const int first = mute.accept(5000);
        ASSERT_GE(first, 0);
        pool.setTargets({on(mute.port(), "s2", 1)});
        pool.take(on(mute.port(), "s2", 1));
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
// that no request carried spends a credit, so that after the reserve's worth the next is not held
// and none gives back what it did not take, until a request goes without. A registration left out
// before the portal was asked spends nothing; one the portal got for a navigation dropped meanwhile
// is ready for the next navigation of its session. A new logon starts with the reserve again.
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
        EXPECT_TRUE(pool.take(logon, Asker::navigation).isEmpty()) << "a ticket ready";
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
    // The navigation not held goes without a ticket; the next is held again.
    pool.wentWithout(logon);
    EXPECT_TRUE(hold(false)) << "a request that went without gave nothing back";
    EXPECT_FALSE(hold(false));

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
    EXPECT_EQ(pool.take(logon, Asker::navigation), QString("D"));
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

// The reserve binds and stays bound: frames that ask every 400 ms for a session whose tickets
// live 300 ms get one registration per request, and the tickets that expire unused give nothing
// back; a new logon has its reserve again.
TEST_F(TicketPool, ExpiredTicketsGiveNothingBackAndANewLogonRestoresTheReserve) {
    auto& t = TTicketPool::timings();
    t.lifeMs = 300;
    t.busyMs = 300;
    nettest::Peer portal({"record"});
    TTicketPool pool;
    Ended ended(pool);
    pool.start();
    Target logon = on(portal.port(), "s1");
    const Target app = on(portal.port(), "app-a");
    pool.setTargets({logon, app});
    ASSERT_EQ(reserveLeft(pool, ended, logon), TTicketPool::reserve);
    ASSERT_EQ(caughtUpFor(pool, ended, portal, "s1"), std::size_t(TTicketPool::reserve));
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        pool.take(app);
        during(400);
    }
    ASSERT_TRUE(eventually([&] { return registeredFor(portal, "app-a") >= rounds - 1; }));
    ASSERT_TRUE(eventually([&] { return pool.ready() == 0; })) << "tickets did not expire";
    ASSERT_TRUE(settled(pool, ended, app));
    EXPECT_EQ(pool.ready(), 0);
    EXPECT_EQ(reserveLeft(pool, ended, logon), 0) << "expired tickets gave credit back";

    logon = on(portal.port(), "s2");
    pool.setTargets({logon});
    EXPECT_EQ(reserveLeft(pool, ended, logon), TTicketPool::reserve)
        << "a new logon without its reserve";
}

} // namespace
