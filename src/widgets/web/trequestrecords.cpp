/*
 * Ties credentials to the requests that carried them, so that a redirect is checked against the
 * right record. A sub-frame's request gets a mark through mark() and is noted by redirected();
 * when it comes again, cameBack() recognises it once. Its later redirects find their record by the
 * mark in forFrameRedirect(), or fall back to frames, which frameRequest() fills. Redirects let go
 * wait in hops until takeHop() meets their request. The lists of marks, hops and sent addresses
 * are bounded and lose their oldest entry first.
 */
#include "trequestrecords.h"

#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>

namespace {

// What separates a mark from the page's own fragment behind it.
const QChar kPagesFragment = QLatin1Char(';');

QString markPrefix() {
    return TRequestRecords::markName() + QLatin1Char('=');
}

} // namespace

TRequestRecords::TRequestRecords() : salt(QRandomGenerator::system()->generate64()) {}

QString TRequestRecords::markOf(const QUrl& url) {
    const QString fragment = url.fragment(QUrl::FullyDecoded);
    if (!fragment.startsWith(markPrefix()))
        return QString();
    // A fragment "webdesk-request=1f-3;top" gives "1f-3"; the page's own "top" is left out.
    return fragment.mid(markPrefix().size()).section(kPagesFragment, 0, 0);
}

bool TRequestRecords::hasMark(const QUrl& url) {
    return !markOf(url).isEmpty();
}

// The random part keeps a page from foreseeing a mark, and the counter keeps two marks of this
// object apart even if the random parts were equal.
QString TRequestRecords::newMark() {
    return QString::number(salt ^ QRandomGenerator::system()->generate64(), 16) + QLatin1Char('-') +
           QString::number(++counter);
}

QUrl TRequestRecords::withMark(const QUrl& url, const QString& mark) {
    QString pages = url.fragment(QUrl::FullyEncoded);
    // A mark there already (a page's, or the way back from the client's scheme) is replaced.
    if (pages.startsWith(markPrefix()))
        pages = pages.section(kPagesFragment, 1);
    QUrl marked = url;
    // Mark "1f-3" on an address ending in "#top" gives "#webdesk-request=1f-3;top"; without a
    // page's fragment the separator is left out too, so markOf() reads the same mark from both.
    marked.setFragment(markPrefix() + mark + (pages.isEmpty() ? QString() : kPagesFragment + pages),
                       QUrl::TolerantMode);
    return marked;
}

QUrl TRequestRecords::mark(const QUrl& url, const TRequestRecord& record) {
    const QString mark = newMark();
    marks.push_back({mark, record});
    // Kept among the frames as well, so that the record still counts once its mark has been pushed
    // out of marks.
    frameRequest(record);
    if (marks.size() > marksKept)
        marks.pop_front();
    return withMark(url, mark);
}

void TRequestRecords::namedByPage(const QUrl& url) {
    const QString mark = markOf(url);
    if (mark.isEmpty())
        return;
    std::erase_if(marks, [&](const Marked& m) { return m.mark == mark; });
}

namespace {

// A mark names its request whatever the engine makes of the rest of the address.
QString sentOnKey(const QUrl& url) {
    const QString mark = TRequestRecords::markOf(url);
    // The leading '#' keeps a mark from being mistaken for a whole address in the same list.
    return mark.isEmpty() ? url.toString(QUrl::FullyEncoded) : QLatin1Char('#') + mark;
}

} // namespace

void TRequestRecords::redirected(const QUrl& to) {
    sentOn.push_back(sentOnKey(to));
    if (sentOn.size() > sentOnKept)
        sentOn.pop_front();
}

bool TRequestRecords::cameBack(const QUrl& url, bool mainFrame) {
    const auto at = std::find(sentOn.begin(), sentOn.end(), sentOnKey(url));
    if (at == sentOn.end())
        return false;
    sentOn.erase(at);
    // The engine may have told of this request as a redirect and left a hop; unless that is taken
    // here, it would match a later request to the same address.
    takeHop(url, mainFrame);
    return true;
}

void TRequestRecords::mainFrameNavigation() {
    mainRecord.reset();
    hops.removeIf([](const Hop& h) { return h.mainFrame; });
}

void TRequestRecords::hopLetGo(const QUrl& url, bool mainFrame) {
    hops.append(Hop{url, mainFrame});
    if (hops.size() > hopsKept)
        hops.removeFirst();
}

bool TRequestRecords::takeHop(const QUrl& url, bool mainFrame) {
    for (qsizetype i = 0; i < hops.size(); ++i)
        if (hops[i].mainFrame == mainFrame && hops[i].url == url) {
            // One entry goes for each call, so two redirects let go to the same address answer for
            // two requests.
            hops.removeAt(i);
            return true;
        }
    return false;
}

std::optional<TRequestRecord> TRequestRecords::marked(const QUrl& url) const {
    const QString mark = markOf(url);
    if (mark.isEmpty())
        return std::nullopt;
    const auto at =
        std::find_if(marks.begin(), marks.end(), [&](const Marked& m) { return m.mark == mark; });
    if (at == marks.end())
        return std::nullopt;
    return at->record;
}

void TRequestRecords::frameRequest(const TRequestRecord& record) {
    if (!record.carries())
        return;
    const auto alike = std::find_if(frames.begin(), frames.end(), [&](const TRequestRecord& r) {
        return r.logon == record.logon && r.sessionid == record.sessionid &&
               r.session == record.session && r.ticket == record.ticket;
    });
    if (alike == frames.end()) {
        frames.push_back(record);
    } else if (record.ticket && record.ticketEnds < alike->ticketEnds) {
        // Of two alike tickets with 20 and 50 seconds left, the 20 is kept: a redirect that names
        // no mark may belong to either, so it is checked against the stricter end.
        alike->ticketEnds = record.ticketEnds;
    }
}

std::vector<TRequestRecord> TRequestRecords::forFrameRedirect(const QUrl& url, bool& hop) const {
    if (const auto own = marked(url)) {
        hop = true;
        return {*own};
    }
    hop = url.hasFragment();
    // An empty list with hop false means a new navigation, whereas an empty list with hop true
    // means a redirect while no frame has carried credentials.
    if (!hop)
        return {};
    return frames;
}
