/*
 * Does the PIN work behind a page: it shuffles the pad, appends its digits, checks the length,
 * holds the accepted PIN and runs the timeout. The page connects the timer and the field's signals
 * and forwards them here, and answers go to the page's parent through the event queue.
 */
#include "tpinentry.h"

#include "pxwipe.h"
#include "tpinpad.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

TPinEntry::TPinEntry(QWidget* page, QLineEdit* field, QPushButton* ok, QList<QPushButton*> buttons,
                     std::function<void(int)> show)
    : QObject(page), page(page), field(field), ok(ok), numberButtons(std::move(buttons)),
      show(std::move(show)), countdown(new QTimer(page)) {
    field->setDragEnabled(false);
    field->setReadOnly(false);
}

TPinEntry::~TPinEntry() {
    ::wipe(heldPin);
}

void TPinEntry::reset() {
    TPinPad::shuffle(numberButtons);
    field->clear();
    field->setFocus();
    setPin(QString());
}

void TPinEntry::setPinLength(bool known, int pinLength) {
    lengthKnown = known;
    length = pinLength;
    field->setMaxLength(known ? pinLength : defaultMaxLength);
}

void TPinEntry::startCountdown(int seconds) {
    if (seconds < 1) {
        stopCountdown();
        return;
    }
    countdown->start(1000);
    show(seconds);
}

void TPinEntry::stopCountdown() {
    countdown->stop();
    remaining = 0;
}

void TPinEntry::tick() {
    if (remaining == 0) {
        countdown->stop();
        QCoreApplication::postEvent(page->parent(),
                                    new TPXUserEvent(WebDeskEvent::timeOut, QString()));
        return;
    }
    // remaining is not lowered here; show has to store the new value. A start with 2 shows 2, 1
    // and 0 a second apart, and the next tick finds 0 and posts timeOut.
    show(remaining - 1);
}

void TPinEntry::digitClicked(const QObject* button) {
    const int digit = TPinPad::digitOf(button, numberButtons);
    if (digit < 0)
        return;
    field->setText(field->text() + QString::number(digit));
}

void TPinEntry::textChanged(const QString& text) {
    if (lengthKnown && text.size() == length)
        ok->setFocus();
}

TPinEntry::Check TPinEntry::take() {
    // The field's own buffer: the entry holds a copy of its own, which it can wipe.
    const QString text = field->text();
    if (text.isEmpty())
        return empty;
    // With a known length of 6, "12345" ends here and heldPin stays unchanged.
    if (lengthKnown && text.size() != length)
        return wrongLength;
    setPin(unsharedCopy(text));
    return accepted;
}

void TPinEntry::send(int code, const QString& text) {
    // Stopped first so that no later tick adds a timeOut to the answer.
    stopCountdown();
    QCoreApplication::postEvent(page->parent(), new TPXUserEvent(code, text));
}

void TPinEntry::setPin(QString pin) {
    Q_ASSERT_X(pin.isEmpty() || pin.isDetached(), "TPinEntry::setPin",
               "the PIN shares its buffer with another copy: no wipe would reach it");
    ::wipe(heldPin);
    // Moving takes over the one buffer the caller passed, whereas a copy would share it.
    heldPin = std::move(pin);
}

void TPinEntry::wipe() {
    setPin(QString());
    field->clear();
}
