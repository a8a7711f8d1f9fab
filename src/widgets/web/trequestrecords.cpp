#include "trequestrecords.h"

#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace {

QString markOf(const QUrl& url) {
    const QString fragment = url.fragment(QUrl::FullyDecoded);
    const QString prefix = TRequestRecords::markName() + QLatin1Char('=');
    return fragment.startsWith(prefix) ? fragment.mid(prefix.size()) : QString();
}

} // namespace

TRequestRecords::TRequestRecords() : salt(QRandomGenerator::system()->generate64()) {}

bool TRequestRecords::hasMark(const QUrl& url) {
    return !markOf(url).isEmpty();
}

QUrl TRequestRecords::mark(const QUrl& url, const TRequestRecord& record) {
    // Unguessable by a page, so that no address a page writes can name another request.
    const QString mark = QString::number(salt ^ QRandomGenerator::system()->generate64(), 16) +
                         QLatin1Char('-') + QString::number(++counter);
    marks.push_back({mark, record});
    frameRequest(record);
    if (marks.size() > marksKept)
        marks.pop_front();
    QUrl marked = url;
    marked.setFragment(markName() + QLatin1Char('=') + mark);
    return marked;
}

bool TRequestRecords::takeMarking(const QUrl& url) {
    const QString mark = markOf(url);
    for (Marked& m : marks)
        if (!mark.isEmpty() && m.mark == mark)
            return std::exchange(m.marking, false);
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
        alike->ticketEnds = record.ticketEnds;
    }
}

std::vector<TRequestRecord> TRequestRecords::forFrameRedirect(const QUrl& url, bool& hop) const {
    if (const auto own = marked(url)) {
        hop = true;
        return {*own};
    }
    hop = url.hasFragment();
    if (!hop)
        return {};
    return frames;
}
