#include "tframedetours.h"

#include "tframescheme.h"
#include "trequestrecords.h"
#include "tticketpool.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <utility>

namespace {

// A request sent back comes back at once, and a job comes moments after its redirect: a detour
// that still waits for either this long after it was ready never will. A request that comes back
// later than kReturnMs finds no ticket waiting and waits in the scheme once more, which costs
// nothing else; a job that came later than kStaleMs would be refused, and its frame load nothing.
const int kStaleMs = 10000;
const int kReturnMs = 2000;

} // namespace

TFrameDetours::TFrameDetours(QObject* parent) : QObject(parent) {
    staleCheck.setInterval(kReturnMs / 4);
    connect(&staleCheck, &QTimer::timeout, this, &TFrameDetours::dropStale);
}

TFrameDetours::~TFrameDetours() {
    clear();
}

TFrameDetours::Detours::iterator TFrameDetours::find(const QObject* holder) {
    return std::find_if(detours.begin(), detours.end(), [&](const std::unique_ptr<Detour>& d) {
        return d->holder.get() == holder;
    });
}

QObject* TFrameDetours::begin(const TNavigationRecord& record, bool detour,
                              QWebEngineUrlRequestJob* asked) {
    dropStale();
    auto d = std::make_unique<Detour>();
    d->asked = asked;
    d->record = record;
    d->record.url = TNavigationRecord::bare(record.url);
    d->holder = std::make_unique<QObject>();
    if (detour)
        d->detour = TFrameScheme::instance()->expect(
            this, [this](QWebEngineUrlRequestJob* job) { arrived(job->requestUrl(), job); });
    detours.push_back(std::move(d));
    if (!staleCheck.isActive())
        staleCheck.start();
    return detours.back()->holder.get();
}

QUrl TFrameDetours::detour(const QObject* holder) const {
    const auto at = const_cast<TFrameDetours*>(this)->find(holder);
    return at == detours.end() ? QUrl() : (*at)->detour;
}

void TFrameDetours::arrived(const QUrl& detour, QWebEngineUrlRequestJob* job) {
    // The scheme's addresses are told apart by their path, their mark.
    const auto at =
        std::find_if(detours.begin(), detours.end(), [&](const std::unique_ptr<Detour>& d) {
            return !d->detour.isEmpty() && d->detour.path() == detour.path();
        });
    if (at == detours.end()) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Only a frame's GET is sent there.
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        leave(*at);
        detours.erase(at);
        return;
    }
    Detour& d = **at;
    d.job = job;
    d.jobArrived = true;
    answer(d);
}

void TFrameDetours::ready(const QObject* holder, const QString& ticket,
                          std::optional<QDeadlineTimer> ends) {
    const auto at = find(holder);
    if (at == detours.end())
        return;
    Detour& d = **at;
    d.ready = true;
    d.record.ticket = ticket;
    d.record.fresh = ends ? *ends : QDeadlineTimer(TTicketPool::timings().lifeMs.load());
    d.record.registration = 0;
    d.since = QDeadlineTimer(kStaleMs);
    // The document makes its navigation again now.
    if (d.detour.isEmpty()) {
        d.returning = true;
        letGo(std::exchange(d.asked, nullptr));
    }
    answer(d);
    dropStale();
}

void TFrameDetours::answer(Detour& d) {
    if (!d.ready || !d.job || d.returning)
        return;
    d.returning = true;
    d.since = QDeadlineTimer(kReturnMs);
    TFrameScheme::instance()->forget(d.detour);
    d.job->redirect(d.record.url);
}

bool TFrameDetours::comesBackTo(const Detour& d, const QUrl& url) {
    return !TRequestRecords::hasMark(url) && d.record.url == TNavigationRecord::bare(url);
}

bool TFrameDetours::ownRedirect(const QUrl& url) {
    if (url.scheme().toLatin1() == TFrameScheme::name())
        return std::any_of(detours.begin(), detours.end(), [&](const std::unique_ptr<Detour>& d) {
            return !d->detour.isEmpty() && d->detour.path() == url.path() && !d->returning;
        });
    // The engine tells of the way back before or after the request there: whichever comes
    // second ends the detour.
    const auto at =
        std::find_if(detours.begin(), detours.end(), [&](const std::unique_ptr<Detour>& d) {
            return !d->detour.isEmpty() && d->returning && !d->redirectSeen && comesBackTo(*d, url);
        });
    if (at == detours.end())
        return false;
    if ((*at)->taken)
        detours.erase(at);
    else
        (*at)->redirectSeen = true;
    return true;
}

std::optional<TNavigationRecord> TFrameDetours::takeReturn(const QUrl& url) {
    const auto at =
        std::find_if(detours.begin(), detours.end(), [&](const std::unique_ptr<Detour>& d) {
            return d->returning && !d->taken && comesBackTo(*d, url);
        });
    if (at == detours.end())
        return std::nullopt;
    TNavigationRecord taken = (*at)->record;
    (*at)->record.ticket.clear();
    if ((*at)->detour.isEmpty() || (*at)->redirectSeen)
        detours.erase(at);
    else
        (*at)->taken = true;
    return taken;
}

void TFrameDetours::letGo(QWebEngineUrlRequestJob* job) {
    if (!job)
        return;
    auto* empty = new QBuffer(job);
    empty->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/plain"), empty);
}

void TFrameDetours::leave(std::unique_ptr<Detour>& d) {
    if (d->asked)
        d->asked->fail(QWebEngineUrlRequestJob::RequestDenied);
    if (!d->detour.isEmpty())
        TFrameScheme::instance()->forget(d->detour);
    if (d->job && !d->returning)
        d->job->fail(QWebEngineUrlRequestJob::RequestAborted);
    if (d->ready && !d->record.ticket.isEmpty())
        emit ticketLeft(std::exchange(d->record.ticket, QString()));
}

void TFrameDetours::dropStale() {
    for (auto it = detours.begin(); it != detours.end();) {
        Detour& d = **it;
        // The engine ended the job: the frame went, or its load was stopped.
        const bool jobGone = d.jobArrived && !d.job && !d.returning;
        const bool late = d.ready && d.since.hasExpired();
        if (d.ready && (jobGone || late)) {
            leave(*it);
            it = detours.erase(it);
        } else {
            ++it;
        }
    }
    if (detours.empty())
        staleCheck.stop();
}

void TFrameDetours::clear() {
    staleCheck.stop();
    auto gone = std::exchange(detours, {});
    for (auto& d : gone)
        leave(d);
}
