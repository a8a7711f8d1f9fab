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
    namedSessions.clear();
    ++generation;
    credit = reserve;
    busyUntil = {};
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
    if (newLogon) {
        // The logon's first page is about to ask for a ticket of its session.
        const Clock::time_point now = Clock::now();
        entries.front().asked = now;
        busyUntil = now + std::chrono::milliseconds(timings().busyMs.load());
    }
    wakeUp.wakeAll();
}

QString TTicketPool::take(const Target& target) {
    QMutexLocker locker(&mutex);
    if (target.sessionid.empty() || !ofLogon(target))
        return {};
    const Clock::time_point now = Clock::now();
    dropExpired(now);
    Entry* entry = find(target.sessionid);
    if (entry) {
        entry->broughtIn = false;
    } else {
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
        entry->broughtIn = true;
    }
    earn();
    busyUntil = now + std::chrono::milliseconds(timings().busyMs.load());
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

bool TTicketPool::firstUnderWay(const Target& target) {
    QMutexLocker locker(&mutex);
    if (stopping || !ofLogon(target))
        return false;
    const Entry* entry = find(target.sessionid);
    const Clock::time_point now = Clock::now();
    return entry && !entry->firstRegistrationEnded && credit > 0 && !resting(target, now) &&
           wanted(*entry, now) > 0;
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

void TTicketPool::registerOnce(const Target& target, const std::string& ticket) {
    if (target.host.empty())
        return;
    QMutexLocker locker(&mutex);
    if (pending.size() >= std::size_t(pendingLimit))
        return;
    pending.emplace_back(target, ticket);
    wakeUp.wakeAll();
}

bool TTicketPool::resting(const Target& target, Clock::time_point now) const {
    return now < restUntil && target.samePortal(restingPortal);
}

int TTicketPool::wanted(const Entry& entry, Clock::time_point now) const {
    if (now < busyUntil) {
        // What expired unused is not replaced by more that nothing takes, and one request for a
        // session does not yet show that it will ask again.
        if (entry.expiredUnused)
            return 0;
        if (entry.broughtIn)
            return 1;
        return now - entry.asked < std::chrono::milliseconds(timings().busyMs.load()) ? capacity
                                                                                      : 1;
    }
    // Idle: one ticket, for the target asked for last (the logon's when none was).
    const auto last =
        std::max_element(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.asked < b.asked; });
    return &*last == &entry ? 1 : 0;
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
    // Until a request or an expiry gives some back.
    if (credit <= 0)
        return nullptr;
    if (next && now >= busyUntil && lastStarted != Clock::time_point{}) {
        const Clock::time_point allowed =
            lastStarted + std::chrono::milliseconds(timings().idleIntervalMs.load());
        if (now < allowed) {
            lookAgain = std::min(lookAgain, allowed);
            return nullptr;
        }
    }
    return next;
}

void TTicketPool::dropExpired(Clock::time_point now) {
    const auto life = std::chrono::milliseconds(timings().lifeMs.load());
    for (Entry& entry : entries)
        while (!entry.tickets.empty() && now - entry.tickets.front().registered >= life) {
            entry.tickets.pop_front();
            entry.expiredUnused = true;
            if (now >= busyUntil)
                earn();
        }
}

// On the pool's own thread only: this is the wait on the portal that no request may share.
bool TTicketPool::send(const Target& to, quint64 round, const std::string& ticket) {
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
    const int deadline = timings().deadlineMs;
    conn.setDeadline(deadline);
    const bool sent =
        !cancelled && conn.connect(to.host, to.port, to.mode, 1) &&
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
        if (!pending.empty()) {
            const auto [to, ticket] = std::move(pending.front());
            pending.pop_front();
            if (resting(to, now))
                continue;
            const quint64 round = generation;
            locker.unlock();
            const bool sent = send(to, round, ticket);
            locker.relock();
            if (!sent && round == generation) {
                restingPortal = to;
                restUntil = Clock::now() + std::chrono::milliseconds(timings().restMs.load());
            }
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
        lastStarted = now;
        --credit;
        locker.unlock();

        std::string ticket;
        const bool drawn = random.getRandom(ticket, TSessionCredentials::ticketBytes) == 1;
        const bool sent = drawn && send(to, round, ticket);

        locker.relock();
        if (round != generation)
            continue;
        Entry* own = find(to.sessionid);
        if (sent && own)
            own->tickets.push_back({stringToQString(ticket), Clock::now()});
        if (!sent) {
            restingPortal = to;
            restUntil = Clock::now() + std::chrono::milliseconds(timings().restMs.load());
        }
        if (own)
            own->firstRegistrationEnded = true;
        locker.unlock();
        emit registrationEnded();
        locker.relock();
    }
}
