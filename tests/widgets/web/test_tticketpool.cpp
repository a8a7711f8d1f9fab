// The tickets registered ahead of the web screen's requests: drawn and announced by the pool's
// own thread, each handed out once, kept per session of a logon, never more than the capacity
// waiting, none of another logon, a failing portal left alone for a while, an idle logon quiet,
// and a stop or a new logon that cuts a stalled registration short. The client's own certificate
// files are in place, so that TLS registrations really reach their handshake.
#include "tticketpool.h"

#include "netfixture.h"
#include "portalmark.h"
#include "tsessioncredentials.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <chrono>
#include <memory>
#include <sstream>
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

// The session id and ticket of each registration a recording portal (tcppeer.py record) has
// received so far, in order.
std::vector<std::pair<QString, QString>> registered(nettest::Peer& portal) {
    portal.process().waitForOutput("\x01", 0);
    const std::string& out = portal.process().output();
    std::istringstream in(out.substr(0, out.rfind('\n') + 1));
    std::vector<std::pair<QString, QString>> found;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("RECEIVED ", 0) != 0)
            continue;
        const QString body = QString::fromLatin1(
            QByteArray::fromHex(QByteArray::fromStdString(line.substr(line.rfind(' ') + 1))));
        const auto element = [&](const QString& name) {
            return QRegularExpression("<" + name + ">(.*)</" + name + ">").match(body).captured(1);
        };
        // A test's own mark (portalmark.h) is no registration.
        if (!element("ticket").isEmpty())
            found.emplace_back(element("sessionid"), element("ticket"));
    }
    return found;
}

std::size_t registeredFor(nettest::Peer& portal, const QString& session) {
    const auto all = registered(portal);
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.first == session; });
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
        t.idleIntervalMs = saved.idleIntervalMs.load();
    }
    static Target on(int port, const std::string& session, int mode = 0) {
        return {"127.0.0.1", port, mode, "u1", session};
    }
    TTicketPool::Timings saved{
        TTicketPool::timings().deadlineMs.load(), TTicketPool::timings().restMs.load(),
        TTicketPool::timings().lifeMs.load(), TTicketPool::timings().busyMs.load(),
        TTicketPool::timings().idleIntervalMs.load()};
};

TEST_F(TicketPool, RegistersAheadAndHandsOutEachTicketOnce) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    pool.start();
    const Target target = on(portal.port(), "s1");
    pool.setTargets({target});
    ASSERT_TRUE(eventually([&] { return pool.ready() == TTicketPool::capacity; }));
    EXPECT_FALSE(pool.firstUnderWay(target));
    ASSERT_TRUE(eventually([&] { return registered(portal).size() >= TTicketPool::capacity; }));
    // A full pool stays as it is: no registration beyond the capacity.
    during(300);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    const auto ahead = registered(portal);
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
        registeredAhead.insert(registration.second);
    EXPECT_EQ(first, registeredAhead);
    ASSERT_TRUE(eventually([&] { return pool.ready() == TTicketPool::capacity; }));
    for (const auto& [session, ticket] : registered(portal)) {
        EXPECT_EQ(session, "s1");
        EXPECT_EQ(ticket.size(), 48);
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
    ASSERT_TRUE(eventually([&] { return pool.ready() == TTicketPool::capacity; }));

    pool.setTargets({second});
    EXPECT_EQ(pool.ready(), 0) << "tickets of the session before kept";
    EXPECT_TRUE(pool.take(first).isEmpty()) << "taken from the session before";
    QString ticket;
    ASSERT_TRUE(eventually([&] { return !(ticket = pool.take(second)).isEmpty(); }));
    QString session;
    // The portal notes a registration a moment after the client has closed it.
    EXPECT_TRUE(eventually([&] {
        for (const auto& [s, registeredTicket] : registered(portal))
            if (registeredTicket == ticket)
                session = s;
        return !session.isEmpty();
    }));
    EXPECT_EQ(session, "s2");

    // Logged off: nothing is kept, nothing more registered.
    ASSERT_TRUE(eventually([&] { return pool.ready() == TTicketPool::capacity; }));
    pool.setTargets({});
    EXPECT_EQ(pool.ready(), 0);
    EXPECT_TRUE(pool.take(second).isEmpty());
    // Each logon's pool was full, so none was under way: the old one's, the one taken and the
    // new one's.
    const std::size_t before = 2 * TTicketPool::capacity + 1;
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
    for (const Target& t : {logon, appA, appB})
        ASSERT_TRUE(eventually([&] { return pool.ready(t) >= 1; })) << t.sessionid;

    // Frames of two applications, alternating, as fast as a page asks: each takes its own.
    QSet<QString> taken;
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
                return r.second == ticket && r.first == QString::fromStdString(t.sessionid);
            });
        })) << "ticket not registered for "
            << t.sessionid;
    }
    // Nothing registered was thrown away: every ticket is taken or still ready.
    ASSERT_TRUE(eventually(
        [&] { return registered(portal).size() == std::size_t(taken.size() + pool.ready()); }));

    // A list of the same logon without one application keeps the others' tickets.
    const int logonReady = pool.ready(logon);
    pool.setTargets({logon, appA});
    EXPECT_EQ(pool.ready(appB), 0);
    EXPECT_GE(pool.ready(logon), logonReady);
}

// A list naming many session ids does not mean as many registrations ahead.
TEST_F(TicketPool, TargetsAreBounded) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    pool.start();
    std::vector<Target> targets;
    for (int i = 0; i < 40; ++i)
        targets.push_back(on(portal.port(), "s" + std::to_string(i)));
    pool.setTargets(targets);
    const std::size_t ahead = TTicketPool::capacity + TTicketPool::maxTargets - 1;
    ASSERT_TRUE(eventually([&] { return registered(portal).size() >= ahead; }));
    during(300);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    QSet<QString> sessions;
    for (const auto& r : registered(portal))
        sessions.insert(r.first);
    EXPECT_EQ(registered(portal).size(), ahead);
    EXPECT_EQ(sessions.size(), TTicketPool::maxTargets);
    EXPECT_EQ(registeredFor(portal, "s20"), 0u);
    // One beyond the bound that a request asks for gets tickets of its own from then on.
    EXPECT_TRUE(pool.take(targets[20]).isEmpty());
    EXPECT_TRUE(eventually([&] { return !pool.take(targets[20]).isEmpty(); }));
}

// While no request asks for a ticket the pool registers at most one in the idle interval; a
// burst of requests makes it fill up again for the next one.
TEST_F(TicketPool, AnIdleLogonIsQuiet) {
    auto& t = TTicketPool::timings();
    t.lifeMs = 2000;
    t.idleIntervalMs = 1000;
    nettest::Peer portal({"record"});
    TTicketPool pool;
    pool.start();
    const Target logon = on(portal.port(), "s1");
    const Target app = on(portal.port(), "app-a");
    pool.setTargets({logon, app});
    ASSERT_TRUE(eventually(
        [&] { return pool.ready(logon) == TTicketPool::capacity && pool.ready(app) == 1; }));
    // The last request a moment ago; idle from then on: the tickets age and go, and only one is
    // kept fresh.
    t.busyMs = 300;
    pool.take(logon);
    during(500);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    const std::size_t before = registered(portal).size();
    during(3000);
    ASSERT_TRUE(portalCaughtUp(portal, 0));
    const std::size_t idle = registered(portal).size() - before;
    // One more than the interval allows: the portal may note one that came just before the
    // first mark after it.
    EXPECT_LE(idle, 3000u / 1000 + 2) << "registrations in 3 s of an idle logon";
    EXPECT_GE(idle, 1u) << "no ticket kept fresh";

    // A burst: the pool fills up again for what comes next.
    t.busyMs = 60000;
    for (int i = 0; i < 3; ++i)
        pool.take(logon);
    EXPECT_TRUE(eventually([&] { return pool.ready(logon) == TTicketPool::capacity; }));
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
    EXPECT_FALSE(pool.firstUnderWay(logon));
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
        const int peer = mute.accept(5000);
        ASSERT_GE(peer, 0);
        pool.setTargets({on(portal.port(), "s2")});
        EXPECT_TRUE(eventually([&] { return registeredFor(portal, "s2") >= 1; }, 3000));
        ::close(peer);
    }
    {
        SCOPED_TRACE("the same portal");
        nettest::Listener mute;
        TTicketPool pool;
        pool.start();
        pool.setTargets({on(mute.port(), "s1", 1)});
        const int first = mute.accept(5000);
        ASSERT_GE(first, 0);
        pool.setTargets({on(mute.port(), "s2", 1)});
        const int second = mute.accept(3000);
        EXPECT_GE(second, 0) << "the new logon's registration did not come";
        ::close(first);
        if (second >= 0)
            ::close(second);
    }
}

// A ticket given to the pool, for the window's own use, goes out on the pool's thread: the bytes
// the portal gets, and the portal's rest after a failure, which a new portal does not share.
TEST_F(TicketPool, RegistersAGivenTicketOnItsOwnThread) {
    TTicketPool::timings().deadlineMs = 300;
    TTicketPool pool;
    pool.start();
    nettest::Listener portal;
    pool.registerOnce(on(portal.port(), "s1"), "T");
    const int peer = portal.accept(5000);
    ASSERT_GE(peer, 0);
    std::string received;
    char buffer[512];
    for (ssize_t n; (n = read(peer, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(peer);
    EXPECT_EQ(received, TSessionCredentials::registerTicketMessage("u1", "s1", "T"));

    nettest::Listener mute;
    pool.registerOnce(on(mute.port(), "s1", 1), "T");
    const int attempt = mute.accept(5000);
    ASSERT_GE(attempt, 0);
    // The client gives up at its deadline and closes; the rest begins.
    while (read(attempt, buffer, sizeof buffer) > 0) {
    }
    ::close(attempt);
    pool.registerOnce(on(mute.port(), "s1", 1), "T");
    EXPECT_EQ(mute.accept(500), -1) << "the portal was asked again in its rest";
    nettest::Listener other;
    pool.registerOnce(on(other.port(), "s1"), "T");
    const int next = other.accept(5000);
    EXPECT_GE(next, 0) << "another portal shares the rest";
    if (next >= 0)
        ::close(next);
}

} // namespace
