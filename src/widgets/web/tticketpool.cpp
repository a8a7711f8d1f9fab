#include "tticketpool.h"

#include "pxtoolbox.h"
#include "tconnection.h"
#include "tsessioncredentials.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>

TTicketPool::Timings& TTicketPool::timings() {
    static Timings values;
    return values;
}

TTicketPool::TTicketPool() = default;

TTicketPool::~TTicketPool() {
    stop();
    wait();
}

void TTicketPool::stop() {
    {
        QMutexLocker locker(&mutex);
        stopping = true;
        wakeUp.wakeAll();
    }
    QMutexLocker locker(&connectionMutex);
    if (connection)
        connection->interrupt();
}

void TTicketPool::setTarget(const Target& next) {
    QMutexLocker locker(&mutex);
    if (!(next == target))
        changeTarget(next);
}

QString TTicketPool::take(const Target& wanted) {
    QMutexLocker locker(&mutex);
    if (!(wanted == target)) {
        changeTarget(wanted);
        return {};
    }
    dropExpired(Clock::now());
    // Taken or not, the thread refills the pool.
    wakeUp.wakeAll();
    if (tickets.empty())
        return {};
    const QString ticket = tickets.front().value;
    tickets.pop_front();
    return ticket;
}

bool TTicketPool::firstUnderWay(const Target& wanted) {
    QMutexLocker locker(&mutex);
    return wanted == target && target.valid() && !firstEnded && !stopping;
}

int TTicketPool::ready() {
    QMutexLocker locker(&mutex);
    dropExpired(Clock::now());
    return static_cast<int>(tickets.size());
}

void TTicketPool::changeTarget(const Target& next) {
    target = next;
    ++generation;
    firstEnded = false;
    tickets.clear();
    restUntil = {};
    wakeUp.wakeAll();
    // A registration for the old target is of no use any more.
    QMutexLocker locker(&connectionMutex);
    if (connection)
        connection->interrupt();
}

void TTicketPool::dropExpired(Clock::time_point now) {
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    while (!tickets.empty() && now - tickets.front().registered >= life)
        tickets.pop_front();
}

// On the pool's own thread only: this is the wait on the portal that no request may share.
bool TTicketPool::send(const Target& to, quint64 round, const std::string& ticket) {
    TConnection conn;
    {
        QMutexLocker locker(&connectionMutex);
        connection = &conn;
    }
    {
        // A stop or a change that came before the connection could be reached.
        QMutexLocker locker(&mutex);
        if (stopping || round != generation) {
            QMutexLocker connectionLocker(&connectionMutex);
            connection = nullptr;
            return false;
        }
    }
    const int deadline = timings().deadlineMs;
    conn.setDeadline(deadline);
    const bool sent =
        conn.connect(to.host, to.port, to.mode, 1) &&
        conn.write(TSessionCredentials::registerTicketMessage(to.userid, to.sessionid, ticket),
                   deadline);
    {
        QMutexLocker locker(&connectionMutex);
        connection = nullptr;
    }
    conn.close();
    return sent;
}

void TTicketPool::run() {
    QMutexLocker locker(&mutex);
    while (!stopping) {
        const Clock::time_point now = Clock::now();
        dropExpired(now);
        if (!target.valid() || now < restUntil || tickets.size() >= std::size_t(capacity)) {
            // Until the rest ends or the oldest ticket is due for replacement, or a change.
            Clock::time_point until = Clock::time_point::max();
            if (target.valid() && now < restUntil)
                until = restUntil;
            else if (target.valid() && !tickets.empty())
                until =
                    tickets.front().registered + std::chrono::milliseconds(timings().lifeMs.load());
            if (until == Clock::time_point::max()) {
                wakeUp.wait(&mutex);
            } else {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
                wakeUp.wait(&mutex, QDeadlineTimer(std::max<qint64>(left, 1)));
            }
            continue;
        }
        const Target to = target;
        const quint64 round = generation;
        locker.unlock();

        std::string ticket;
        const bool drawn = random.getRandom(ticket, TSessionCredentials::ticketBytes) == 1;
        const bool sent = drawn && send(to, round, ticket);

        locker.relock();
        if (round != generation)
            continue;
        if (sent)
            tickets.push_back({stringToQString(ticket), Clock::now()});
        else
            restUntil = Clock::now() + std::chrono::milliseconds(timings().restMs.load());
        firstEnded = true;
        locker.unlock();
        emit registrationEnded();
        locker.relock();
    }
}
