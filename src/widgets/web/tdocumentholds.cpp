#include "tdocumentholds.h"

#include <utility>

namespace {

// Answers that the script may not have heard yet: a few are enough, since a later navigation
// of the document replaces an earlier one.
const int kWaitingKept = 8;

} // namespace

TDocumentHolds::TDocumentHolds(QObject* parent) : QObject(parent) {}

int TDocumentHolds::hold(int id, const QString& url, const QString& method) {
    int record = 0;
    emit holdAsked(id, url, method.compare(QLatin1String("post"), Qt::CaseInsensitive) == 0,
                   record);
    return record;
}

void TDocumentHolds::making(int record) {
    if (record > 0)
        emit madeAgain(record);
}

void TDocumentHolds::unmade(int record) {
    if (record > 0)
        emit notMade(record);
}

void TDocumentHolds::loaded(const QString& url) {
    // The answers not heard were for the document before.
    waiting.clear();
    emit documentBegun(url);
}

QVariantList TDocumentHolds::takeWaiting() {
    return std::exchange(waiting, {});
}

void TDocumentHolds::letGo(int id, int record) {
    waiting.append(id);
    waiting.append(record);
    while (waiting.size() > 2 * kWaitingKept)
        waiting.erase(waiting.begin(), waiting.begin() + 2);
    emit again(id, record);
}

void TDocumentHolds::setTicketHosts(const QStringList& ticketHosts) {
    if (hosts == ticketHosts)
        return;
    hosts = ticketHosts;
    emit ticketHostsChanged(hosts);
}
