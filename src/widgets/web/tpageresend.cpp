#include "tpageresend.h"

#include <utility>

namespace {

// Answers that the script may not have heard yet: a few are enough, since a later navigation
// of the document replaces an earlier one.
const int kWaitingKept = 8;

} // namespace

TPageResend::TPageResend(QObject* parent) : QObject(parent) {}

int TPageResend::hold(int id, const QString& url, const QString& method) {
    int record = 0;
    emit holdAsked(id, url, method.compare(QLatin1String("post"), Qt::CaseInsensitive) == 0,
                   record);
    return record;
}

void TPageResend::making(int record) {
    if (record > 0)
        emit madeAgain(record);
}

void TPageResend::unmade(int record) {
    if (record > 0)
        emit notMade(record);
}

void TPageResend::loaded(const QString& url) {
    // The answers not heard were for the document before.
    waiting.clear();
    emit documentBegun(url);
}

QVariantList TPageResend::takeWaiting() {
    return std::exchange(waiting, {});
}

void TPageResend::resend(int id, int record) {
    waiting.append(id);
    waiting.append(record);
    while (waiting.size() > 2 * kWaitingKept)
        waiting.erase(waiting.begin(), waiting.begin() + 2);
    emit again(id, record);
}

void TPageResend::setTicketHosts(const QStringList& ticketHosts) {
    if (hosts == ticketHosts)
        return;
    hosts = ticketHosts;
    emit ticketHostsChanged(hosts);
}
