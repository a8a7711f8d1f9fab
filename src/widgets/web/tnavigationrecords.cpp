/*
 * Carries each decision from decide() through start() and goes() to take(), which hands it to the
 * request. A record moves from next to went on the way; when it ends anywhere before take(), end()
 * tells of its unused ticket. For a navigation of the document, madeAgain() has to come before
 * start(), or the decision does not match and is dropped. What the document may still make after
 * its record ended is remembered in left, which start() consults to refuse it.
 */
#include "tnavigationrecords.h"

#include <algorithm>
#include <utility>

TNavigationRecords::TNavigationRecords(QObject* parent) : QObject(parent) {}

TNavigationRecords::~TNavigationRecords() {
    drop();
}

void TNavigationRecords::end(std::optional<TNavigationRecord>& record) {
    // Only a navigation not yet begun can still be made.
    if (&record == &next && record && record->number) {
        // Copied before nextMaking is cleared below: if number 7 was announced and is then
        // replaced, its entry keeps making set and start() refuses it.
        left.append(Left{record->number, record->url, nextMaking});
        if (left.size() > leftKept)
            left.removeFirst();
    }
    if (&record == &next)
        nextMaking = false;
    // The record is gone before the signal, so a slot that calls back in finds it ended and the
    // ticket is told of once.
    const QString ticket = record ? record->ticket : QString();
    record.reset();
    if (!ticket.isEmpty())
        emit ticketLeft(ticket);
}

void TNavigationRecords::decide(TNavigationRecord record) {
    end(next);
    record.url = TNavigationRecord::bare(record.url);
    next = std::move(record);
}

void TNavigationRecords::madeAgain(int number) {
    if (next && next->number == number) {
        nextMaking = true;
        return;
    }
    // The record ended before the document's announcement came, so the announcement goes to the
    // remembered entry.
    for (Left& l : left)
        if (l.number == number)
            l.making = true;
}

void TNavigationRecords::notMade(int number) {
    if (next && next->number == number)
        end(next);
    // Has to follow end(), which has just put this very number into left.
    left.removeIf([&](const Left& l) { return l.number == number; });
}

bool TNavigationRecords::decidedFor(const QUrl& to, bool screens, bool history) const {
    if (!next || next->url != to)
        return false;
    return next->number ? nextMaking && !screens && !history : screens;
}

TNavigationRecords::Start TNavigationRecords::start(const QUrl& url, bool screens, bool history) {
    const QUrl to = TNavigationRecord::bare(url);
    if (decidedFor(to, screens, history))
        return Start::decided;
    // The document's own navigation that it makes again after what was decided for it ended.
    if (!screens && !history) {
        const auto made = std::find_if(left.begin(), left.end(),
                                       [&](const Left& l) { return l.making && l.url == to; });
        if (made != left.end()) {
            left.erase(made);
            // Returns before end(next), so a late navigation leaves the newer decision standing.
            return Start::refused;
        }
    }
    end(next);
    return Start::undecided;
}

void TNavigationRecords::goes(const QUrl& url, bool screens, bool history) {
    if (!decidedFor(TNavigationRecord::bare(url), screens, history))
        return;
    end(went);
    // Moved without end(): the ticket is still to be carried, so ticketLeft must not be emitted
    // for it.
    went = std::exchange(next, std::nullopt);
    nextMaking = false;
}

std::optional<TNavigationRecord> TNavigationRecords::take(const QUrl& url) {
    if (!went || went->url != TNavigationRecord::bare(url))
        return std::nullopt;
    return std::exchange(went, std::nullopt);
}

void TNavigationRecords::drop() {
    end(next);
    end(went);
}
