// The tickets registered ahead of the web screen's requests: drawn and announced by the pool's
// own thread, each handed out once, never more than the capacity waiting, none
// of another session, a failing portal left alone for a while, and a stop that cuts a stalled
// registration short.
#include "tticketpool.h"

#include "nettestsupport.h"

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
        found.emplace_back(element("sessionid"), element("ticket"));
    }
    return found;
}

class TicketPool : public ::testing::Test {
protected:
    void TearDown() override {
        TTicketPool::timings().deadlineMs = deadline;
        TTicketPool::timings().restMs = rest;
    }
    const int deadline = TTicketPool::timings().deadlineMs;
    const int rest = TTicketPool::timings().restMs;
};

TEST_F(TicketPool, RegistersAheadAndHandsOutEachTicketOnce) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    pool.start();
    const Target target{"127.0.0.1", portal.port(), 0, "u1", "s1"};
    pool.setTarget(target);
    EXPECT_TRUE(pool.firstUnderWay(target));
    ASSERT_TRUE(eventually([&] { return pool.ready() == TTicketPool::capacity; }));
    EXPECT_FALSE(pool.firstUnderWay(target));
    // A full pool stays as it is: no registration beyond the capacity.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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

// A new session, a new portal or a logoff: the tickets of before never go out.
TEST_F(TicketPool, AnotherTargetDropsTheTicketsOfTheOldOne) {
    nettest::Peer portal({"record"});
    TTicketPool pool;
    pool.start();
    const Target first{"127.0.0.1", portal.port(), 0, "u1", "s1"};
    const Target second{"127.0.0.1", portal.port(), 0, "u1", "s2"};
    pool.setTarget(first);
    ASSERT_TRUE(eventually([&] { return pool.ready() == TTicketPool::capacity; }));

    QString ticket;
    EXPECT_TRUE(pool.take(second).isEmpty()) << "taken from the session before";
    EXPECT_TRUE(pool.firstUnderWay(second));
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
    pool.setTarget({"127.0.0.1", portal.port(), 0, "", ""});
    EXPECT_EQ(pool.ready(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t count = registered(portal).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(registered(portal).size(), count);
}

// A portal that takes TCP and never answers TLS: each attempt ends at its deadline, and the
// next waits for the rest to end instead of hammering the portal.
TEST_F(TicketPool, FailedRegistrationRestsBeforeTheNextAttempt) {
    TTicketPool::timings().deadlineMs = 200;
    TTicketPool::timings().restMs = 600;
    nettest::Listener mute;
    TTicketPool pool;
    pool.start();
    const Target target{"127.0.0.1", mute.port(), 1, "u1", "s1"};
    pool.setTarget(target);
    std::vector<int> attempts;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        const int peer = mute.accept(50);
        if (peer >= 0)
            attempts.push_back(peer);
    }
    for (int peer : attempts)
        ::close(peer);
    EXPECT_FALSE(pool.firstUnderWay(target));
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
    pool->setTarget({"127.0.0.1", mute.port(), 1, "u1", "s1"});
    const int peer = mute.accept(5000);
    ASSERT_GE(peer, 0);
    QElapsedTimer timer;
    timer.start();
    pool.reset();
    EXPECT_LT(timer.elapsed(), 5000);
    ::close(peer);
}

} // namespace
