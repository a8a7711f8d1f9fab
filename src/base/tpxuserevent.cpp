/*
 * Builds an event of the one custom type and replaces its text under the event's mutex.
 */
#include "tpxuserevent.h"

TPXUserEvent::TPXUserEvent(int newCode, QString newText)
    : QEvent(eventType), code(newCode), text(std::move(newText)) {}

TPXUserEvent::~TPXUserEvent() = default;

void TPXUserEvent::setText(QString newText) {
    QMutexLocker locker(&mutex);
    text = std::move(newText);
}
