#include "ttabnavigations.h"

#include "tframescheme.h"
#include "tticketpool.h"

#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// A ticket just registered lives a whole life from now.
QDeadlineTimer wholeLife() {
    return QDeadlineTimer(TTicketPool::timings().lifeMs.load());
}

} // namespace

TTabNavigations::Timings& TTabNavigations::timings() {
    static Timings values;
    return values;
}

TTabNavigations::TTabNavigations(QObject* parent) : QObject(parent) {
    clock.setSingleShot(true);
    // A bound is a floor the navigations keep: a coarse timer may end up to 5% early.
    clock.setTimerType(Qt::PreciseTimer);
    connect(&clock, &QTimer::timeout, this, &TTabNavigations::check);
}

TTabNavigations::~TTabNavigations() {
    endAll();
}

void TTabNavigations::leave(TNavigationRecord& record) {
    const quint64 registration = std::exchange(record.registration, 0);
    const QString ticket = std::exchange(record.ticket, QString());
    if (registration || !ticket.isEmpty())
        emit recordLeft(registration, ticket);
}

void TTabNavigations::endAll() {
    dropHeldTop();
    endNext();
    endWent();
    endFrames();
}

// --- the top frame ---------------------------------------------------------------------------

void TTabNavigations::holdTop(TNavigationRecord record, const QString& registering, int boundMs,
                              Go go) {
    dropHeldTop();
    held = std::make_unique<Held>();
    held->record = std::move(record);
    held->registering = registering;
    held->bound = QDeadlineTimer(boundMs, Qt::PreciseTimer);
    held->go = std::move(go);
    arm();
}

void TTabNavigations::dropHeldTop() {
    if (!held)
        return;
    // Taken out first: what the signal reaches may hold again.
    const std::unique_ptr<Held> dropped = std::move(held);
    arm();
    leave(dropped->record);
}

void TTabNavigations::heldGoes(bool withTicket) {
    const std::unique_ptr<Held> going = std::move(held);
    arm();
    going->record.ticket = withTicket ? going->registering : QString();
    // Its life counts from when the portal has it.
    going->record.fresh = wholeLife();
    going->record.registration = 0;
    going->go(going->record);
}

void TTabNavigations::endNext() {
    if (!next)
        return;
    // Only a navigation not yet begun can still be made.
    if (next->number) {
        left.append(Ended{next->number, next->url, nextMaking});
        if (left.size() > leftKept)
            left.removeFirst();
    }
    nextMaking = false;
    TNavigationRecord ended = *std::exchange(next, std::nullopt);
    leave(ended);
}

void TTabNavigations::endWent() {
    if (!went)
        return;
    TNavigationRecord ended = *std::exchange(went, std::nullopt);
    leave(ended);
}

void TTabNavigations::decide(TNavigationRecord record) {
    endNext();
    record.url = TNavigationRecord::bare(record.url);
    next = std::move(record);
}

void TTabNavigations::madeAgain(int number) {
    if (next && next->number == number) {
        nextMaking = true;
        return;
    }
    for (Ended& e : left)
        if (e.number == number)
            e.making = true;
}

void TTabNavigations::notMade(int number) {
    if (next && next->number == number)
        endNext();
    left.removeIf([&](const Ended& e) { return e.number == number; });
}

bool TTabNavigations::decidedFor(const QUrl& to, bool screens, bool history) const {
    if (!next || next->url != to)
        return false;
    return next->number ? nextMaking && !screens && !history : screens;
}

TTabNavigations::Start TTabNavigations::start(const QUrl& url, bool screens, bool history) {
    const QUrl to = TNavigationRecord::bare(url);
    if (decidedFor(to, screens, history))
        return Start::decided;
    // The document's own navigation that it makes again after what was decided for it ended.
    if (!screens && !history) {
        const auto made = std::find_if(left.begin(), left.end(),
                                       [&](const Ended& e) { return e.making && e.url == to; });
        if (made != left.end()) {
            left.erase(made);
            return Start::refused;
        }
    }
    endNext();
    return Start::undecided;
}

void TTabNavigations::goes(const QUrl& url, bool screens, bool history) {
    if (decidedFor(TNavigationRecord::bare(url), screens, history)) {
        endWent();
        went = std::exchange(next, std::nullopt);
        nextMaking = false;
    }
    endFrames();
}

std::optional<TNavigationRecord> TTabNavigations::take(const QUrl& url) {
    if (!went || went->url != TNavigationRecord::bare(url))
        return std::nullopt;
    return std::exchange(went, std::nullopt);
}

// --- the frames ------------------------------------------------------------------------------

int TTabNavigations::waitFrame(TNavigationRecord record, const QString& registering, int boundMs,
                               bool detour, QWebEngineUrlRequestJob* asked) {
    // Not the held navigation: this may be inside the engine's call, where it cannot go.
    checkFrames();
    auto f = std::make_unique<Frame>();
    const int number = ++lastFrame;
    f->number = number;
    f->record = std::move(record);
    f->address = f->record.url;
    f->record.url = TNavigationRecord::bare(f->record.url);
    f->registering = registering;
    f->bound = QDeadlineTimer(boundMs, Qt::PreciseTimer);
    f->asked = asked;
    if (detour)
        f->detour = TFrameScheme::instance()->expect(
            this, [this, number](QWebEngineUrlRequestJob* job) { frameArrived(number, job); });
    Frame& waiting = *f;
    frames.push_back(std::move(f));
    // A ticket lent to it is ready now.
    if (!waiting.record.registration)
        frameReady(waiting);
    arm();
    return number;
}

TTabNavigations::Frames::iterator TTabNavigations::findFrame(int number) {
    return std::find_if(frames.begin(), frames.end(),
                        [&](const std::unique_ptr<Frame>& f) { return f->number == number; });
}

QUrl TTabNavigations::detour(int frame) const {
    const auto at = const_cast<TTabNavigations*>(this)->findFrame(frame);
    return at == frames.end() ? QUrl() : (*at)->detour;
}

void TTabNavigations::frameArrived(int number, QWebEngineUrlRequestJob* job) {
    const auto at = findFrame(number);
    if (at == frames.end()) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Only a frame's GET is sent there.
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        std::unique_ptr<Frame> gone = std::move(*at);
        frames.erase(at);
        endFrame(*gone);
        arm();
        return;
    }
    Frame& f = **at;
    f.job = job;
    f.jobArrived = true;
    answer(f);
}

void TTabNavigations::frameReady(Frame& f) {
    f.ready = true;
    f.record.registration = 0;
    f.since = QDeadlineTimer(timings().staleMs);
    // The document makes its navigation again now.
    if (f.detour.isEmpty()) {
        f.returning = true;
        TFrameScheme::letGo(std::exchange(f.asked, nullptr));
    }
    answer(f);
}

void TTabNavigations::answer(Frame& f) {
    if (!f.ready || !f.job || f.returning)
        return;
    f.returning = true;
    f.since = QDeadlineTimer(timings().returnMs);
    TFrameScheme::instance()->forget(f.detour);
    // Back with a mark of its own, so that no other request to the address is taken for it.
    f.returnMark = sent.newMark();
    f.job->redirect(TRequestRecords::withMark(f.address, f.returnMark));
}

bool TTabNavigations::comesBackTo(const Frame& f, const QUrl& url) {
    if (!f.detour.isEmpty())
        return !f.returnMark.isEmpty() && TRequestRecords::markOf(url) == f.returnMark;
    // Its document makes it again.
    return !TRequestRecords::hasMark(url) && f.record.url == TNavigationRecord::bare(url);
}

bool TTabNavigations::ownRedirect(const QUrl& url) {
    if (url.scheme().toLatin1() == TFrameScheme::name())
        return std::any_of(frames.begin(), frames.end(), [&](const std::unique_ptr<Frame>& f) {
            return !f->detour.isEmpty() && f->detour.path() == url.path() && !f->returning;
        });
    // The engine tells of the way back before or after the request there: whichever comes
    // second ends the wait.
    const auto at =
        std::find_if(frames.begin(), frames.end(), [&](const std::unique_ptr<Frame>& f) {
            return !f->detour.isEmpty() && f->returning && !f->redirectSeen && comesBackTo(*f, url);
        });
    if (at == frames.end())
        return false;
    if ((*at)->taken) {
        frames.erase(at);
        arm();
    } else {
        (*at)->redirectSeen = true;
    }
    return true;
}

std::optional<TNavigationRecord> TTabNavigations::takeReturn(const QUrl& url) {
    const auto at =
        std::find_if(frames.begin(), frames.end(), [&](const std::unique_ptr<Frame>& f) {
            return f->returning && !f->taken && comesBackTo(*f, url);
        });
    if (at == frames.end())
        return std::nullopt;
    TNavigationRecord taken = (*at)->record;
    (*at)->record.ticket.clear();
    if ((*at)->detour.isEmpty() || (*at)->redirectSeen) {
        frames.erase(at);
        arm();
    } else {
        (*at)->taken = true;
    }
    return taken;
}

void TTabNavigations::endFrame(Frame& f) {
    if (f.asked)
        f.asked->fail(QWebEngineUrlRequestJob::RequestDenied);
    if (!f.detour.isEmpty())
        TFrameScheme::instance()->forget(f.detour);
    if (f.job && !f.returning)
        f.job->fail(QWebEngineUrlRequestJob::RequestAborted);
    leave(f.record);
}

void TTabNavigations::endFrames() {
    Frames gone = std::exchange(frames, {});
    arm();
    for (auto& f : gone)
        endFrame(*f);
}

// --- registrations and bounds ----------------------------------------------------------------

void TTabNavigations::registrationEnded(quint64 registration, bool sent) {
    if (!registration)
        return;
    if (held && held->record.registration == registration) {
        heldGoes(sent);
        return;
    }
    const auto at =
        std::find_if(frames.begin(), frames.end(), [&](const std::unique_ptr<Frame>& f) {
            return !f->ready && f->record.registration == registration;
        });
    if (at == frames.end())
        return;
    Frame& f = **at;
    f.record.ticket = sent ? f.registering : QString();
    f.record.fresh = wholeLife();
    frameReady(f);
    check();
}

void TTabNavigations::check() {
    checkFrames();
    if (held && held->bound.hasExpired()) {
        // It goes without: the registration is no longer wanted.
        const quint64 registration = std::exchange(held->record.registration, 0);
        if (registration)
            emit recordLeft(registration, QString());
        if (held)
            heldGoes(false);
    }
    arm();
}

void TTabNavigations::checkFrames() {
    for (auto it = frames.begin(); it != frames.end();) {
        Frame& f = **it;
        // The engine ended the job: the frame went, or its load was stopped.
        const bool jobGone = f.jobArrived && !f.job && !f.returning;
        const bool late = f.ready && f.since.hasExpired();
        if (jobGone || late) {
            std::unique_ptr<Frame> gone = std::move(*it);
            it = frames.erase(it);
            endFrame(*gone);
            continue;
        }
        if (!f.ready && f.bound.hasExpired()) {
            // It goes without: the registration is no longer wanted.
            leave(f.record);
            f.record.fresh = wholeLife();
            frameReady(f);
        }
        ++it;
    }
    arm();
}

void TTabNavigations::arm() {
    qint64 ns = std::numeric_limits<qint64>::max();
    const auto sooner = [&](const QDeadlineTimer& bound) {
        ns = std::min(ns, std::max<qint64>(bound.remainingTimeNSecs(), 0));
    };
    if (held)
        sooner(held->bound);
    for (const auto& f : frames)
        if (!f->ready)
            sooner(f->bound);
    // While frames wait, they are looked at now and then for what never comes back.
    if (!frames.empty())
        ns = std::min<qint64>(ns, qint64(timings().returnMs / 4) * 1'000'000);
    if (ns == std::numeric_limits<qint64>::max()) {
        clock.stop();
        return;
    }
    // Rounded up, so that the timer never ends before the bound.
    clock.start(static_cast<int>((ns + 999'999) / 1'000'000));
}
