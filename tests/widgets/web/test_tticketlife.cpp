// The life of a ticket that a navigation left unused: however it was lent (registered for a held
// navigation, or taken ready for a decided one), it keeps the life it had since the portal was
// given it, so that a request never carries a ticket the portal may already have forgotten.
#include "tticketpool.h"

#include "netfixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutex>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Target = TTicketPool::Target;

class TicketLife : public NetTest {
protected:
    void TearDown() override { TTicketPool::timings().lifeMs = savedLifeMs; }
    const int savedLifeMs = TTicketPool::timings().lifeMs.load();
};

// Whether the pool announced that registration was sent, waiting up to 10 s.
bool sent(TTicketPool& pool, quint64 registration) {
    QMutex mutex;
    std::optional<bool> result;
    const auto connection = QObject::connect(
        &pool, &TTicketPool::registered, &pool,
        [&](quint64 r, bool s) {
            QMutexLocker locker(&mutex);
            if (r == registration)
                result = s;
        },
        Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    while (!done && timer.elapsed() < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QMutexLocker locker(&mutex);
        done = result.has_value();
    }
    QObject::disconnect(connection);
    QMutexLocker locker(&mutex);
    return result.value_or(false);
}

// A ticket registered at registration time r and left unused some time later: the next
// navigation into its session is lent it with what is left of its life since r, and none once
// that life has passed, however recently it was left.
TEST_F(TicketLife, ALeftTicketKeepsTheLifeItHadSinceItsRegistration) {
    const int life = 3000;
    TTicketPool::timings().lifeMs = life;
    nettest::Peer portal({"record"});
    const Target logon{"127.0.0.1", portal.port(), 0, "u1", "s1"};
    const Target app{"127.0.0.1", portal.port(), 0, "u1", "app-a"};
    struct Row {
        const char* name;
        // Lends the ticket registered for target's session to a navigation that then leaves it.
        bool takenDecided;
    } rows[] = {
        {"left by the held navigation it was registered for", false},
        {"taken ready for a decided navigation, then left", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTicketPool pool;
        pool.setTargets({logon, app});
        const QString ticket = "T" + QString::number(++n);
        const quint64 registration = pool.registerHeld(app, ticket.toStdString(), 5000);
        // Started after the registration: what is left of the ticket's life is at most life less
        // this, and once this has passed its life, so has the ticket. (A timer started before it
        // runs ahead of the ticket by as long as the registration took, and a busy machine can
        // make that long.)
        QElapsedTimer afterRegistration;
        afterRegistration.start();
        ASSERT_NE(registration, 0u);
        ASSERT_TRUE(sent(pool, registration));
        if (row.takenDecided) {
            pool.unused(ticket);
            ASSERT_EQ(pool.take(app, TTicketPool::Asker::decided), ticket);
        }
        // Well into its life before it is left, with two thirds of it to spare for a slow
        // registration and a late wake-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(life / 3));
        pool.unused(ticket);
        QDeadlineTimer ends;
        ASSERT_EQ(pool.take(app, TTicketPool::Asker::decided, &ends), ticket);
        const qint64 atMostNs = qint64(life) * 1000000 - afterRegistration.nsecsElapsed();
        EXPECT_LE(ends.remainingTimeNSecs(), atMostNs) << "its life counts from when it was left";
        // Left again, it is ready no longer than its life since the registration.
        pool.unused(ticket);
        while (afterRegistration.elapsed() <= life)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(pool.take(app, TTicketPool::Asker::decided), QString())
            << "handed out past its life";
    }
}

} // namespace
