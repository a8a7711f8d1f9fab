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

void TTicketPool::dropAll() {
    logon = {};
    namedSessions.clear();
    readyTickets.clear();
    pending.clear();
    lent.clear();
    ++generation;
    spent.clear();
    restUntil = {};
    wakeUp.wakeAll();
    // A registration for the logon before is of no use any more.
    QMutexLocker locker(&connectionMutex);
    if (connection)
        connection->interrupt();
}

bool TTicketPool::ofLogon(const Target& target) const {
    return logon.valid() && target.samePortalAndUser(logon);
}

bool TTicketPool::named(const std::string& sessionid) const {
    return std::find(namedSessions.begin(), namedSessions.end(), sessionid) != namedSessions.end();
}

void TTicketPool::earn() {
    if (!spent.empty())
        spent.pop_front();
}

bool TTicketPool::spend(Clock::time_point now) {
    const auto window = std::chrono::milliseconds(timings().reserveWindowMs.load());
    while (!spent.empty() && now - spent.front() >= window)
        spent.pop_front();
    if (spent.size() >= std::size_t(reserve))
        return false;
    spent.push_back(now);
    return true;
}

void TTicketPool::setTargets(const std::vector<Target>& targets) {
    QMutexLocker locker(&mutex);
    if (targets.empty() || !targets.front().valid()) {
        if (logon.valid())
            dropAll();
        return;
    }
    if (!(logon == targets.front())) {
        dropAll();
        logon = targets.front();
    }
    namedSessions.clear();
    for (const Target& target : targets)
        if (target.samePortalAndUser(logon) && !target.sessionid.empty() &&
            !named(target.sessionid))
            namedSessions.push_back(target.sessionid);
    std::erase_if(readyTickets, [&](const Ticket& t) { return !named(t.sessionid); });
}

QString TTicketPool::take(const Target& target, Asker asker, QDeadlineTimer* ends) {
    QMutexLocker locker(&mutex);
    if (target.sessionid.empty() || !ofLogon(target))
        return {};
    dropExpired(Clock::now());
    const auto at = std::find_if(readyTickets.begin(), readyTickets.end(),
                                 [&](const Ticket& t) { return t.sessionid == target.sessionid; });
    if (at == readyTickets.end())
        return {};
    const Ticket ticket = *at;
    readyTickets.erase(at);
    if (asker == Asker::decided) {
        // Given back once a request carries it; ready again if none will.
        lent.push_back({0, ticket.sessionid, ticket.value, ticket.registered, false, true});
    } else {
        // Its request carries it.
        earn();
    }
    if (ends) {
        // The end itself, to the nanosecond: a life cut to whole milliseconds would end up to one
        // later, and what is left of it, counted from a moment before the timer takes its own
        // clock, would end as much later as the thread waited between the two.
        *ends = QDeadlineTimer(ticket.registered +
                                   std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::milliseconds(timings().lifeMs.load())),
                               Qt::PreciseTimer);
    }
    return ticket.value;
}

int TTicketPool::ready() {
    QMutexLocker locker(&mutex);
    dropExpired(Clock::now());
    return static_cast<int>(readyTickets.size());
}

int TTicketPool::ready(const Target& target) {
    QMutexLocker locker(&mutex);
    dropExpired(Clock::now());
    if (!ofLogon(target))
        return 0;
    return static_cast<int>(
        std::count_if(readyTickets.begin(), readyTickets.end(),
                      [&](const Ticket& t) { return t.sessionid == target.sessionid; }));
}

quint64 TTicketPool::registerOnce(const Target& target, const std::string& ticket, int deadlineMs) {
    if (target.host.empty())
        return 0;
    QMutexLocker locker(&mutex);
    if (pending.size() >= std::size_t(pendingLimit))
        return 0;
    const int ms = deadlineMs >= 0 ? deadlineMs : timings().deadlineMs.load();
    pending.push_back({target, ticket, ++lastRegistration, QDeadlineTimer(ms)});
    wakeUp.wakeAll();
    startForRegistration();
    return lastRegistration;
}

quint64 TTicketPool::registerHeld(const Target& target, const std::string& ticket, int deadlineMs) {
    QMutexLocker locker(&mutex);
    if (target.sessionid.empty() || !ofLogon(target) || pending.size() >= std::size_t(pendingLimit))
        return 0;
    const Clock::time_point now = Clock::now();
    if (!spend(now))
        return 0;
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    std::erase_if(lent, [&](const Lent& l) { return now - l.since >= life; });
    pending.push_back({target, ticket, ++lastRegistration, QDeadlineTimer(deadlineMs)});
    lent.push_back({lastRegistration, target.sessionid, stringToQString(ticket), now});
    wakeUp.wakeAll();
    startForRegistration();
    return lastRegistration;
}

void TTicketPool::startForRegistration() {
    // Under the pool's mutex: the thread's first look at the queue waits for it.
    if (stopping || startedForRegistration || isRunning())
        return;
    startedForRegistration = true;
    start();
}

void TTicketPool::carried(const QString& ticket) {
    if (ticket.isEmpty())
        return;
    QMutexLocker locker(&mutex);
    const auto at = lentFor(ticket);
    if (at == lent.end())
        return;
    lent.erase(at);
    earn();
}

std::vector<TTicketPool::Lent>::iterator TTicketPool::lentFor(quint64 registration) {
    return std::find_if(lent.begin(), lent.end(),
                        [&](const Lent& l) { return l.registration == registration; });
}

std::vector<TTicketPool::Lent>::iterator TTicketPool::lentFor(const QString& ticket) {
    return std::find_if(lent.begin(), lent.end(),
                        [&](const Lent& l) { return l.ticket == ticket; });
}

void TTicketPool::leave(std::vector<Lent>::iterator at) {
    if (!at->portalHasIt) {
        // Under way: what it ends with decides.
        at->dropped = true;
        return;
    }
    // Its life counts from when it was lent, before the portal had it; among the others by age,
    // so that the oldest still goes first. Its credit stays spent until a request carries it.
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    if (named(at->sessionid) && Clock::now() - at->since < life) {
        const auto later = std::find_if(readyTickets.begin(), readyTickets.end(),
                                        [&](const Ticket& t) { return t.registered > at->since; });
        readyTickets.insert(later, {at->sessionid, at->ticket, at->since});
    }
    lent.erase(at);
}

void TTicketPool::unused(const QString& ticket) {
    if (ticket.isEmpty())
        return;
    QMutexLocker locker(&mutex);
    const auto at = lentFor(ticket);
    if (at != lent.end())
        leave(at);
}

void TTicketPool::withdraw(quint64 registration) {
    if (registration == 0)
        return;
    QMutexLocker locker(&mutex);
    const bool leftOut = std::erase_if(pending, [&](const Pending& p) {
                             return p.registration == registration;
                         }) > 0;
    const auto at = lentFor(registration);
    if (at == lent.end())
        return;
    if (leftOut) {
        // The portal was never asked.
        lent.erase(at);
        earn();
    } else {
        leave(at);
    }
}

bool TTicketPool::resting(const Target& target, Clock::time_point now) const {
    return now < restUntil && target.samePortal(restingPortal);
}

void TTicketPool::dropExpired(Clock::time_point now) {
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    std::erase_if(readyTickets, [&](const Ticket& t) { return now - t.registered >= life; });
}

// On the pool's own thread only: this is the wait on the portal that no request may share, and
// the window least of all.
bool TTicketPool::send(const Target& to, quint64 round, const std::string& ticket,
                       const QDeadlineTimer& deadline) {
    Q_ASSERT_X(QThread::currentThread() == this, "TTicketPool::send",
               "a registration waits on the portal: only the pool's thread may send it");
    TConnection conn;
    {
        QMutexLocker locker(&connectionMutex);
        connection = &conn;
    }
    bool cancelled;
    {
        // A stop or a new logon that came before the connection could be reached.
        QMutexLocker locker(&mutex);
        cancelled = stopping || round != generation;
    }
    const int left = static_cast<int>(deadline.remainingTime());
    conn.setDeadline(left);
    const bool sent =
        !cancelled && left > 0 && conn.connect(to.host, to.port, to.mode, 1) &&
        conn.write(TSessionCredentials::registerTicketMessage(to.userid, to.sessionid, ticket),
                   left);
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
        if (pending.empty()) {
            wakeUp.wait(&mutex);
            continue;
        }
        const Pending next = std::move(pending.front());
        pending.pop_front();
        bool sent = false;
        // One whose time ran out while it waited its turn goes unsent, and the portal, never
        // asked, does not rest for it.
        if (!next.deadline.hasExpired() && !resting(next.target, Clock::now())) {
            const quint64 round = generation;
            locker.unlock();
            sent = send(next.target, round, next.ticket, next.deadline);
            locker.relock();
            if (!sent && round == generation) {
                restingPortal = next.target;
                restUntil = Clock::now() + std::chrono::milliseconds(timings().restMs.load());
            }
        }
        if (const auto held = lentFor(next.registration); held != lent.end()) {
            if (!sent) {
                // The portal has no ticket of it: nothing to hand out, nothing spent.
                lent.erase(held);
                earn();
            } else {
                held->portalHasIt = true;
                if (held->dropped)
                    leave(held);
            }
        }
        locker.unlock();
        emit registered(next.registration, sent);
        locker.relock();
    }
}
