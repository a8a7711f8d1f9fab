#include "tpageresend.h"

#include <utility>

TPageResend::TPageResend(QObject* parent) : QObject(parent) {}

void TPageResend::navigating(int id, const QString& url, const QString& kind) {
    // Going back or forth and reloading are not the document's to make again.
    const bool again = kind == QLatin1String("again");
    if (kind != QLatin1String("push") && kind != QLatin1String("replace") &&
        kind != QLatin1String("form") && !again) {
        last.reset();
        return;
    }
    last = Reported{id, QUrl(url).adjusted(QUrl::RemoveFragment), kind == QLatin1String("form"),
                    again};
}

int TPageResend::takeWaiting() {
    return std::exchange(waiting, 0);
}

std::optional<int> TPageResend::take(const QUrl& url) {
    // A navigation began: the one asked for went, or will never go.
    waiting = 0;
    taken = std::exchange(last, std::nullopt);
    if (!taken || taken->url != url.adjusted(QUrl::RemoveFragment)) {
        taken.reset();
        return std::nullopt;
    }
    return taken->id;
}

bool TPageResend::takenAgain() const {
    return taken && taken->again;
}

bool TPageResend::posts(int id) const {
    return taken && taken->id == id && taken->post;
}

void TPageResend::resend(int id) {
    waiting = id;
    emit again(id);
}
