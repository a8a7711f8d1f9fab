#include "ttabnavigations.h"

#include "tframescheme.h"
#include "tticketpool.h"

#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// How long the calling thread has waited for a CPU while it could have run, in ms (Linux's
// scheduler statistics; 0 where there are none).
qint64 cpuWaitMs() {
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    FILE* stats = std::fopen("/proc/thread-self/schedstat", "r");
    if (!stats)
        return 0;
    const bool read = std::fscanf(stats, "%llu %llu", &running, &waiting) == 2;
    std::fclose(stats);
    return read ? qint64(waiting / 1000000) : 0;
}

// The address as the engine writes it: an empty path as "/", a host in Unicode as its "xn--"
// form.
QByteArray engineForm(const QUrl& url) {
    QUrl adjusted = url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
    if (adjusted.path().isEmpty())
        adjusted.setPath(QStringLiteral("/"));
    return adjusted.toEncoded();
}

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

// --- the navigations -------------------------------------------------------------------------

TTabNavigations::Navigation& TTabNavigations::add(State state, TNavigationRecord record) {
    auto n = std::make_unique<Navigation>();
    n->key = ++lastKey;
    n->state = state;
    n->record = std::move(record);
    n->record.number = n->key;
    Navigation& added = *n;
    navigations.push_back(std::move(n));
    return added;
}

TTabNavigations::Navigation* TTabNavigations::find(int key) const {
    const auto at =
        std::find_if(navigations.begin(), navigations.end(),
                     [&](const std::unique_ptr<Navigation>& n) { return n->key == key; });
    return at == navigations.end() ? nullptr : at->get();
}

TTabNavigations::Navigation* TTabNavigations::top(State state) const {
    const auto at =
        std::find_if(navigations.begin(), navigations.end(),
                     [&](const std::unique_ptr<Navigation>& n) { return n->state == state; });
    return at == navigations.end() ? nullptr : at->get();
}

TTabNavigations::Navigation*
TTabNavigations::findFrame(const std::function<bool(const Navigation&)>& pred) const {
    const auto at = std::find_if(
        navigations.begin(), navigations.end(),
        [&](const std::unique_ptr<Navigation>& n) { return n->state == State::frame && pred(*n); });
    return at == navigations.end() ? nullptr : at->get();
}

void TTabNavigations::end(int key) {
    Navigation* n = find(key);
    // The screen's load that was made goes on without its record: its document is still to come.
    if (n && n->screens && n->state != State::held && n->state != State::loading) {
        n->state = State::loading;
        leave(*n);
        arm();
        return;
    }
    erase(key);
}

void TTabNavigations::erase(int key) {
    const auto at =
        std::find_if(navigations.begin(), navigations.end(),
                     [&](const std::unique_ptr<Navigation>& n) { return n->key == key; });
    if (at == navigations.end())
        return;
    // Taken out first: what the signal reaches may hold or decide again.
    const std::unique_ptr<Navigation> ended = std::move(*at);
    navigations.erase(at);
    arm();
    Navigation& n = *ended;
    if (n.dropped)
        std::exchange(n.dropped, nullptr)();
    if (n.state == State::decided && n.record.byDocument) {
        // Only a navigation not yet begun can still be made.
        left.append(Ended{n.key, n.record.url, n.making});
        if (left.size() > leftKept)
            left.removeFirst();
    }
    if (n.state == State::frame) {
        if (n.asked)
            n.asked->fail(QWebEngineUrlRequestJob::RequestDenied);
        if (!n.detour.isEmpty())
            TFrameScheme::instance()->forget(n.detour);
        if (n.job && !n.returning)
            n.job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }
    leave(n);
}

TTabNavigations::Navigation* TTabNavigations::screens() const {
    const auto at = std::find_if(navigations.begin(), navigations.end(),
                                 [&](const std::unique_ptr<Navigation>& n) { return n->screens; });
    return at == navigations.end() ? nullptr : at->get();
}

void TTabNavigations::leave(Navigation& n) {
    const quint64 registration = std::exchange(n.record.registration, 0);
    const QString ticket = std::exchange(n.record.ticket, QString());
    if (registration || !ticket.isEmpty())
        emit recordLeft(registration, ticket);
}

void TTabNavigations::endTop(State state) {
    if (const Navigation* n = top(state))
        end(n->key);
}

void TTabNavigations::endAll() {
    dropHeldTop();
    endNext();
    endTop(State::went);
    endFrames();
}

// --- the top frame ---------------------------------------------------------------------------

int TTabNavigations::holdTop(TNavigationRecord record, const QString& registering, int boundMs,
                             Go go) {
    dropHeldTop();
    Navigation& n = add(State::held, std::move(record));
    n.registering = registering;
    n.bound = QDeadlineTimer(boundMs, Qt::PreciseTimer);
    n.go = std::move(go);
    arm();
    return n.key;
}

int TTabNavigations::holdPost(TNavigationRecord record, std::function<void()> dropped) {
    dropHeldTop();
    Navigation& n = add(State::held, std::move(record));
    // Its files take what the member's machine takes: no bound but what ends it.
    n.bound = QDeadlineTimer(QDeadlineTimer::Forever);
    n.dropped = std::move(dropped);
    return n.key;
}

bool TTabNavigations::postReady(int key, Go go) {
    Navigation* n = find(key);
    if (!n || n->state != State::held || !n->record.ownPost)
        return false;
    n->dropped = nullptr;
    n->go = std::move(go);
    // Not inside the form script's call: the page that asked is replaced by the load.
    n->bound = QDeadlineTimer(0, Qt::PreciseTimer);
    arm();
    return true;
}

void TTabNavigations::endHeld(int key) {
    if (const Navigation* n = find(key); n && n->state == State::held)
        end(key);
}

void TTabNavigations::dropHeldTop() {
    endTop(State::held);
}

void TTabNavigations::heldGoes(Navigation& n, bool withTicket) {
    const int key = n.key;
    n.record.ticket = withTicket ? n.registering : QString();
    // Its life counts from when the portal has it.
    n.record.fresh = wholeLife();
    n.record.registration = 0;
    // Decided here, not by what sends it: one that is not sent still gives its ticket back when
    // it ends.
    endNext();
    Navigation* going = find(key);
    if (!going)
        return;
    going->state = State::decided;
    going->record.url = TNavigationRecord::bare(going->record.url);
    const Go go = std::exchange(going->go, nullptr);
    const TNavigationRecord decided = going->record;
    arm();
    go(decided);
}

void TTabNavigations::endNext() {
    endTop(State::decided);
}

bool TTabNavigations::documentsNavigationWent() const {
    const Navigation* n = top(State::went);
    return n && n->record.byDocument;
}

void TTabNavigations::endDocumentsDecided() {
    if (const Navigation* n = top(State::decided); n && n->record.byDocument)
        end(n->key);
}

void TTabNavigations::givenByDocument(int key, const QUrl& url, bool post) {
    if (Navigation* n = find(key); n && n->record.byDocument) {
        n->given = url;
        n->post = post;
    }
}

std::optional<TTabNavigations::DocumentsNavigation> TTabNavigations::documentsNavigation() const {
    for (State state : {State::held, State::decided})
        if (const Navigation* n = top(state); n && !n->given.isEmpty())
            return DocumentsNavigation{n->given, n->post};
    return std::nullopt;
}

void TTabNavigations::forgetGiven() {
    for (const std::unique_ptr<Navigation>& n : navigations) {
        n->given.clear();
        n->post = false;
    }
}

int TTabNavigations::decide(TNavigationRecord record) {
    endNext();
    record.url = TNavigationRecord::bare(record.url);
    return add(State::decided, std::move(record)).key;
}

bool TTabNavigations::decided(int key) const {
    const Navigation* n = find(key);
    return n && n->state == State::decided;
}

void TTabNavigations::madeAgain(int key) {
    if (Navigation* n = find(key); n && n->state == State::decided) {
        n->making = true;
        return;
    }
    for (Ended& e : left)
        if (e.key == key)
            e.making = true;
}

void TTabNavigations::notMade(int key) {
    // Only that one: a later navigation the document holds meanwhile stays known.
    if (Navigation* n = find(key)) {
        n->given.clear();
        n->post = false;
    }
    if (decided(key))
        end(key);
    left.removeIf([&](const Ended& e) { return e.key == key; });
}

bool TTabNavigations::decidedFor(const QUrl& to, bool screens, bool history) const {
    const Navigation* next = top(State::decided);
    if (!next || next->record.url != to)
        return false;
    return next->record.byDocument ? next->making && !screens && !history : screens;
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
        endTop(State::went);
        if (Navigation* next = top(State::decided))
            next->state = State::went;
    }
    endFrames();
}

std::optional<TNavigationRecord> TTabNavigations::take(const QUrl& url) {
    Navigation* went = top(State::went);
    if (!went || went->record.url != TNavigationRecord::bare(url))
        return std::nullopt;
    // Its request has it now: the navigation ends with nothing left.
    TNavigationRecord taken = std::exchange(went->record, TNavigationRecord());
    end(went->key);
    return taken;
}

// --- the screen's own load ------------------------------------------------------------------

void TTabNavigations::screensLoad(const QUrl& url, bool again) {
    // What the screen held or decided for it just now (it ended what came before).
    Navigation* made = top(State::held);
    if (!made)
        made = top(State::decided);
    if (made && (made->screens || made->record.byDocument || made->record.ownPost ||
                 made->record.url != TNavigationRecord::bare(url)))
        made = nullptr;
    if (Navigation* before = screens(); before && before != made)
        endScreens(*before);
    Navigation& n = made ? *made : add(State::loading, TNavigationRecord());
    n.screens = true;
    n.screensUrl = url;
    n.madeAgain = again;
    n.loadWent = false;
    arm();
}

void TTabNavigations::endScreens(Navigation& n) {
    if (n.state == State::loading) {
        erase(n.key);
        return;
    }
    // Its record is the tab's as before: only the load is no longer watched.
    n.screens = false;
    n.loadWent = false;
    arm();
}

void TTabNavigations::mainFrameGoes(const QUrl& url) {
    Navigation* n = screens();
    // A held load is not made yet: what goes now is another navigation, never it.
    if (!n || n->loadWent || n->state == State::held)
        return;
    // Another navigation of the tab went before it: the load was replaced.
    if (engineForm(url) != engineForm(n->screensUrl)) {
        endScreens(*n);
        return;
    }
    n->loadWent = true;
    startCommitBound(*n);
}

void TTabNavigations::mainFrameRequestLeft() {
    if (Navigation* n = screens(); n && n->loadWent)
        startCommitBound(*n);
}

void TTabNavigations::loadEnded(bool stopped) {
    // Once the load is made again, only its own end counts, since the stop of the first may come
    // after it.
    if (Navigation* n = screens(); n && n->loadWent && (!stopped || !n->madeAgain))
        endScreens(*n);
}

void TTabNavigations::endScreensLoad() {
    if (Navigation* n = screens())
        endScreens(*n);
}

QUrl TTabNavigations::screensLoadUrl() const {
    const Navigation* n = screens();
    return n ? n->screensUrl : QUrl();
}

bool TTabNavigations::screensLoadHeld() const {
    const Navigation* n = screens();
    return n && n->state == State::held;
}

void TTabNavigations::startCommitBound(Navigation& n) {
    n.cpuWaitAtStart = cpuWaitMs();
    n.cpuWaitCounted = 0;
    n.commitBound = QDeadlineTimer(timings().commitBoundMs, Qt::PreciseTimer);
    arm();
}

bool TTabNavigations::commitOverdue(Navigation& n) {
    if (!n.loadWent || !n.commitBound.hasExpired())
        return false;
    // The engine commits the document on this thread: the time it waited for a CPU on a loaded
    // machine is no time the engine had, and does not count.
    const qint64 waited = cpuWaitMs() - n.cpuWaitAtStart;
    if (waited - n.cpuWaitCounted > 0) {
        n.commitBound = QDeadlineTimer(waited - n.cpuWaitCounted, Qt::PreciseTimer);
        n.cpuWaitCounted = waited;
        arm();
        return false;
    }
    return true;
}

// --- the frames ------------------------------------------------------------------------------

int TTabNavigations::waitFrame(TNavigationRecord record, const QString& registering, int boundMs,
                               bool detour, QWebEngineUrlRequestJob* asked) {
    // Not the held navigation: this may be inside the engine's call, where it cannot go.
    checkFrames();
    Navigation& f = add(State::frame, std::move(record));
    const int key = f.key;
    f.address = f.record.url;
    f.record.url = TNavigationRecord::bare(f.record.url);
    f.registering = registering;
    f.bound = QDeadlineTimer(boundMs, Qt::PreciseTimer);
    f.asked = asked;
    if (detour)
        f.detour = TFrameScheme::instance()->expect(
            this, [this, key](QWebEngineUrlRequestJob* job) { frameArrived(key, job); });
    // A ticket lent to it is ready now.
    if (!f.record.registration)
        frameReady(f);
    arm();
    return key;
}

QUrl TTabNavigations::detour(int key) const {
    const Navigation* f = find(key);
    return f && f->state == State::frame ? f->detour : QUrl();
}

bool TTabNavigations::framesWait() const {
    return findFrame([](const Navigation&) { return true; }) != nullptr;
}

void TTabNavigations::frameArrived(int key, QWebEngineUrlRequestJob* job) {
    Navigation* f = find(key);
    if (!f || f->state != State::frame) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Only a frame's GET is sent there.
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        end(key);
        return;
    }
    f->job = job;
    f->jobArrived = true;
    answer(*f);
}

void TTabNavigations::frameReady(Navigation& f) {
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

void TTabNavigations::answer(Navigation& f) {
    if (!f.ready || !f.job || f.returning)
        return;
    f.returning = true;
    f.since = QDeadlineTimer(timings().returnMs);
    TFrameScheme::instance()->forget(f.detour);
    // Back with a mark of its own, so that no other request to the address is taken for it.
    f.returnMark = sent.newMark();
    f.job->redirect(TRequestRecords::withMark(f.address, f.returnMark));
}

bool TTabNavigations::comesBackTo(const Navigation& f, const QUrl& url) {
    if (!f.detour.isEmpty())
        return !f.returnMark.isEmpty() && TRequestRecords::markOf(url) == f.returnMark;
    // Its document makes it again.
    return !TRequestRecords::hasMark(url) && f.record.url == TNavigationRecord::bare(url);
}

bool TTabNavigations::ownRedirect(const QUrl& url) {
    if (url.scheme().toLatin1() == TFrameScheme::name())
        return findFrame([&](const Navigation& f) {
                   return !f.detour.isEmpty() && f.detour.path() == url.path() && !f.returning;
               }) != nullptr;
    // The engine tells of the way back before or after the request there: whichever comes
    // second ends the wait.
    Navigation* f = findFrame([&](const Navigation& f) {
        return !f.detour.isEmpty() && f.returning && !f.redirectSeen && comesBackTo(f, url);
    });
    if (!f)
        return false;
    if (f->taken)
        end(f->key);
    else
        f->redirectSeen = true;
    return true;
}

std::optional<TNavigationRecord> TTabNavigations::takeReturn(const QUrl& url) {
    Navigation* f = findFrame(
        [&](const Navigation& f) { return f.returning && !f.taken && comesBackTo(f, url); });
    if (!f)
        return std::nullopt;
    TNavigationRecord taken = f->record;
    f->record.ticket.clear();
    if (f->detour.isEmpty() || f->redirectSeen)
        end(f->key);
    else
        f->taken = true;
    return taken;
}

void TTabNavigations::endFrames() {
    std::vector<int> keys;
    for (const auto& n : navigations)
        if (n->state == State::frame)
            keys.push_back(n->key);
    for (const int key : keys)
        end(key);
}

// --- registrations and bounds ----------------------------------------------------------------

void TTabNavigations::registrationEnded(int key, bool sent) {
    Navigation* n = find(key);
    if (!n || !n->record.registration)
        return;
    if (n->state == State::held) {
        heldGoes(*n, sent);
        return;
    }
    if (n->state != State::frame || n->ready)
        return;
    n->record.ticket = sent ? n->registering : QString();
    n->record.fresh = wholeLife();
    frameReady(*n);
    check();
}

void TTabNavigations::check() {
    checkFrames();
    if (Navigation* held = top(State::held); held && held->bound.hasExpired()) {
        const int key = held->key;
        // It goes without: the registration is no longer wanted.
        leave(*held);
        if (Navigation* still = find(key); still && still->state == State::held)
            heldGoes(*still, false);
    }
    arm();
    // Last: what the tab does about it may hold or decide again.
    if (Navigation* n = screens(); n && commitOverdue(*n)) {
        const QUrl url = n->screensUrl;
        const bool again = n->madeAgain;
        // Made again by the tab, once; the second time the load has ended.
        if (again)
            endScreens(*n);
        else
            n->loadWent = false;
        arm();
        emit screensLoadOverdue(url, again);
    }
}

void TTabNavigations::checkFrames() {
    std::vector<int> gone;
    for (const auto& n : navigations) {
        if (n->state != State::frame)
            continue;
        Navigation& f = *n;
        // The engine ended the job: the frame went, or its load was stopped.
        const bool jobGone = f.jobArrived && !f.job && !f.returning;
        const bool late = f.ready && f.since.hasExpired();
        if (jobGone || late)
            gone.push_back(f.key);
    }
    for (const int key : gone)
        end(key);
    std::vector<int> past;
    for (const auto& n : navigations)
        if (n->state == State::frame && !n->ready && n->bound.hasExpired())
            past.push_back(n->key);
    for (const int key : past) {
        Navigation* f = find(key);
        if (!f)
            continue;
        // It goes without: the registration is no longer wanted.
        leave(*f);
        if ((f = find(key))) {
            f->record.fresh = wholeLife();
            frameReady(*f);
        }
    }
    arm();
}

void TTabNavigations::arm() {
    qint64 ns = std::numeric_limits<qint64>::max();
    const auto sooner = [&](const QDeadlineTimer& bound) {
        ns = std::min(ns, std::max<qint64>(bound.remainingTimeNSecs(), 0));
    };
    bool framesWaiting = false;
    for (const auto& n : navigations) {
        if (n->state == State::held && !n->bound.isForever())
            sooner(n->bound);
        if (n->screens && n->loadWent)
            sooner(n->commitBound);
        if (n->state == State::frame) {
            framesWaiting = true;
            if (!n->ready)
                sooner(n->bound);
        }
    }
    // While frames wait, they are looked at now and then for what never comes back.
    if (framesWaiting)
        ns = std::min<qint64>(ns, qint64(timings().returnMs / 4) * 1'000'000);
    if (ns == std::numeric_limits<qint64>::max()) {
        clock.stop();
        return;
    }
    // Rounded up, so that the timer never ends before the bound.
    clock.start(static_cast<int>((ns + 999'999) / 1'000'000));
}
