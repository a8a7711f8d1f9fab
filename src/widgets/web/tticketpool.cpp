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
    entries.clear();
    pending.clear();
    lent.clear();
    namedSessions.clear();
    ++generation;
    credit = reserve;
    restUntil = {};
    wakeUp.wakeAll();
    // A registration for the logon before is of no use any more.
    QMutexLocker locker(&connectionMutex);
    if (connection)
        connection->interrupt();
}

bool TTicketPool::ofLogon(const Target& target) const {
    return !entries.empty() && target.samePortalAndUser(entries.front().target);
}

bool TTicketPool::named(const std::string& sessionid) const {
    return std::find(namedSessions.begin(), namedSessions.end(), sessionid) != namedSessions.end();
}

TTicketPool::Entry* TTicketPool::find(const std::string& sessionid) {
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.target.sessionid == sessionid;
    });
    return at == entries.end() ? nullptr : &*at;
}

void TTicketPool::earn() {
    credit = std::min(credit + 1, reserve);
}

void TTicketPool::setTargets(const std::vector<Target>& targets) {
    QMutexLocker locker(&mutex);
    if (targets.empty() || !targets.front().valid()) {
        if (!entries.empty())
            dropAll();
        return;
    }
    const Target& logon = targets.front();
    const bool newLogon = entries.empty() || !(entries.front().target == logon);
    if (newLogon)
        dropAll();
    namedSessions.clear();
    for (const Target& target : targets)
        if (target.samePortalAndUser(logon) && !target.sessionid.empty() &&
            !named(target.sessionid))
            namedSessions.push_back(target.sessionid);
    // The targets in use stay, whoever made them targets (the logon's own first); the room left
    // goes to the sessions named first.
    std::vector<Entry> next;
    for (Entry& entry : entries)
        if (named(entry.target.sessionid))
            next.push_back(std::move(entry));
    for (const std::string& sessionid : namedSessions) {
        if (next.size() >= std::size_t(maxTargets))
            break;
        if (std::none_of(next.begin(), next.end(),
                         [&](const Entry& entry) { return entry.target.sessionid == sessionid; })) {
            Target target = logon;
            target.sessionid = sessionid;
            next.push_back({target, {}, {}});
        }
    }
    entries = std::move(next);
    wakeUp.wakeAll();
}

QString TTicketPool::take(const Target& target, Asker asker) {
    QMutexLocker locker(&mutex);
    if (target.sessionid.empty() || !ofLogon(target))
        return {};
    const Clock::time_point now = Clock::now();
    dropExpired(now);
    Entry* entry = find(target.sessionid);
    const auto busy = std::chrono::milliseconds(timings().busyMs.load());
    const bool inUse = entry && entry->asked != Clock::time_point{} && now - entry->asked < busy;
    if (asker != Asker::frame) {
        // A navigation waits for a ticket of its own rather than make its target one that is
        // kept filled; into a page whose frames use the target, it is one of them.
        if (inUse) {
            entry->streak = std::min(entry->streak + 1, capacity);
            entry->asked = now;
            entry->expiredUnused = false;
        }
        if (!entry || entry->tickets.empty())
            return {};
        const Ticket ticket = entry->tickets.front();
        entry->tickets.pop_front();
        if (asker == Asker::decided) {
            // Given back once a request carries it; ready again if none will.
            lent.push_back(
                {0, target.sessionid, ticket.value, ticket.registered, false, true, true});
        } else {
            // Only what it takes is given back.
            earn();
            wakeUp.wakeAll();
        }
        return ticket.value;
    }
    if (!entry) {
        // A session that the logon does not name gets nothing.
        if (!named(target.sessionid))
            return {};
        if (entries.size() >= std::size_t(maxTargets)) {
            const auto oldest =
                std::min_element(entries.begin() + 1, entries.end(),
                                 [](const Entry& a, const Entry& b) { return a.asked < b.asked; });
            entries.erase(oldest);
        }
        entries.push_back({target, {}, {}});
        entry = &entries.back();
    }
    earn();
    // Frames asking one after the other: as many ahead as asked in a row, up to the capacity.
    if (!inUse)
        entry->streak = 0;
    entry->streak = std::min(entry->streak + 1, capacity);
    entry->asked = now;
    entry->expiredUnused = false;
    // Taken or not, the thread refills the pool.
    wakeUp.wakeAll();
    if (entry->tickets.empty())
        return {};
    const QString ticket = entry->tickets.front().value;
    entry->tickets.pop_front();
    return ticket;
}

int TTicketPool::ready() {
    QMutexLocker locker(&mutex);
    dropExpired(Clock::now());
    std::size_t count = 0;
    for (const Entry& entry : entries)
        count += entry.tickets.size();
    return static_cast<int>(count);
}

int TTicketPool::ready(const Target& target) {
    QMutexLocker locker(&mutex);
    dropExpired(Clock::now());
    const Entry* entry = ofLogon(target) ? find(target.sessionid) : nullptr;
    return entry ? static_cast<int>(entry->tickets.size()) : 0;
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
    return lastRegistration;
}

quint64 TTicketPool::registerHeld(const Target& target, const std::string& ticket, int deadlineMs) {
    QMutexLocker locker(&mutex);
    if (target.sessionid.empty() || !ofLogon(target) || credit <= 0 ||
        pending.size() >= std::size_t(pendingLimit))
        return 0;
    const Clock::time_point now = Clock::now();
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    std::erase_if(lent, [&](const Lent& l) { return now - l.since >= life; });
    --credit;
    pending.push_back({target, ticket, ++lastRegistration, QDeadlineTimer(deadlineMs)});
    lent.push_back({lastRegistration, target.sessionid, stringToQString(ticket), now});
    wakeUp.wakeAll();
    return lastRegistration;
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
    wakeUp.wakeAll();
}

void TTicketPool::wentWithout(const Target& target) {
    QMutexLocker locker(&mutex);
    if (target.sessionid.empty() || !ofLogon(target))
        return;
    earn();
    wakeUp.wakeAll();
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
    if (!at->ended) {
        // Under way: what it ends with decides.
        at->dropped = true;
        return;
    }
    // Its life counts from when it was lent, before the portal had it; among the others by age,
    // so that the oldest still goes first.
    Entry* entry = find(at->sessionid);
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    if (at->sent && entry && entry->tickets.size() < std::size_t(capacity) &&
        Clock::now() - at->since < life) {
        const auto later = std::find_if(entry->tickets.begin(), entry->tickets.end(),
                                        [&](const Ticket& t) { return t.registered > at->since; });
        entry->tickets.insert(later, {at->ticket, at->since});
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
        wakeUp.wakeAll();
    } else {
        leave(at);
    }
}

bool TTicketPool::resting(const Target& target, Clock::time_point now) const {
    return now < restUntil && target.samePortal(restingPortal);
}

int TTicketPool::wanted(const Entry& entry, Clock::time_point now) const {
    // Only a target that frames asked for lately is kept filled, as far as they asked in a row;
    // what expired unused is not replaced by more that nothing takes.
    if (entry.asked == Clock::time_point{} ||
        now - entry.asked >= std::chrono::milliseconds(timings().busyMs.load()) ||
        entry.expiredUnused)
        return 0;
    return entry.streak;
}

TTicketPool::Entry* TTicketPool::due(Clock::time_point now, Clock::time_point& lookAgain) {
    lookAgain = Clock::time_point::max();
    if (entries.empty())
        return nullptr;
    if (resting(entries.front().target, now)) {
        lookAgain = restUntil;
        return nullptr;
    }
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    Entry* next = nullptr;
    for (Entry& entry : entries) {
        if (!entry.tickets.empty())
            lookAgain = std::min(lookAgain, entry.tickets.front().registered + life);
        if (entry.tickets.size() >= std::size_t(wanted(entry, now)))
            continue;
        // The emptiest first, so that every target gets its first ticket before any its second;
        // among those the one asked for last.
        if (!next || entry.tickets.size() < next->tickets.size() ||
            (entry.tickets.size() == next->tickets.size() && entry.asked > next->asked))
            next = &entry;
    }
    // Until a request gives some back.
    if (credit <= 0)
        return nullptr;
    return next;
}

void TTicketPool::dropExpired(Clock::time_point now) {
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    for (Entry& entry : entries)
        while (!entry.tickets.empty() && now - entry.tickets.front().registered >= life) {
            entry.tickets.pop_front();
            entry.expiredUnused = true;
        }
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
        const Clock::time_point now = Clock::now();
        if (!pending.empty()) {
            const Pending next = std::move(pending.front());
            pending.pop_front();
            bool sent = false;
            // One whose time ran out while it waited its turn goes unsent, and the portal, never
            // asked, does not rest for it.
            if (!next.deadline.hasExpired() && !resting(next.target, now)) {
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
                held->ended = true;
                held->sent = sent;
                if (held->dropped)
                    leave(held);
            }
            locker.unlock();
            emit registered(next.registration, sent);
            locker.relock();
            continue;
        }
        dropExpired(now);
        Clock::time_point lookAgain;
        const Entry* entry = due(now, lookAgain);
        if (!entry) {
            if (lookAgain == Clock::time_point::max()) {
                wakeUp.wait(&mutex);
            } else {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(lookAgain - now).count();
                wakeUp.wait(&mutex, QDeadlineTimer(std::max<qint64>(left, 1)));
            }
            continue;
        }
        const Target to = entry->target;
        const quint64 round = generation;
        --credit;
        locker.unlock();

        std::string ticket;
        const bool drawn = random.getRandom(ticket, TSessionCredentials::ticketBytes) == 1;
        const bool sent = drawn && send(to, round, ticket, QDeadlineTimer(timings().deadlineMs));

        locker.relock();
        if (round != generation)
            continue;
        if (Entry* own = find(to.sessionid); sent && own)
            own->tickets.push_back({stringToQString(ticket), Clock::now()});
        if (!sent) {
            restingPortal = to;
            restUntil = Clock::now() + std::chrono::milliseconds(timings().restMs.load());
        }
    }
}
