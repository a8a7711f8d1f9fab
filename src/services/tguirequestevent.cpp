/*
 * Carries a code and a text to the receiver; getCode reads under the event's mutex.
 */
#include "tguirequestevent.h"

#include <QMutexLocker>

TGUIRequestEvent::TGUIRequestEvent(int code, QString text)
    : QEvent(QEvent::User), code(code), text(std::move(text)) {}

TGUIRequestEvent::~TGUIRequestEvent() = default;

int TGUIRequestEvent::getCode() {
    QMutexLocker lock(&mutex);
    return code;
}
