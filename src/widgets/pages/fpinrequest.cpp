/*
 * Connects a Designer form to a TPinEntry, which keeps the PIN, its length and the countdown,
 * while the page adds the texts, messages and result code. setData starts a request; from then on
 * pad clicks, text changes and timer ticks are forwarded to entry. OK passes through entry->take,
 * and only an accepted PIN is followed by pageOk. entry is null until init creates it, so code
 * earlier in the constructor must not use it.
 */
#include "fpinrequest.h"

#include "anotifier.h"
#include "pxtoolbox.h"
#include "pxwipe.h"
#include "tpagebackground.h"
#include "tpinentry.h"
#include "tpinpad.h"
#include "webdeskevents.h"

#include <QPushButton>
#include <QTimer>

FPINRequest::FPINRequest(QWidget* parent, const char* name, Qt::WindowFlags fl)
    : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FPINRequest"));
    setupUi(this);
    TPageBackground::apply(this, loadPixmap(QStringLiteral("veskor_bg.png")), QColor(28, 20, 106));
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(719, 601)));
    connect(pb_ok, &QPushButton::clicked, this, &FPINRequest::pb_ok_clicked);
    connect(pb_abort, &QPushButton::clicked, this, &FPINRequest::pb_abort_clicked);
    connect(le_pin, &QLineEdit::textChanged, this, &FPINRequest::le_pin_textChanged);
    setTabOrder(le_pin, pb_ok);
    setTabOrder(pb_ok, pb_abort);
    setTabOrder(pb_abort, innerFrame);
    TPinPad::keepFocusOffButtons(this);
    init();
}

FPINRequest::~FPINRequest() {
    destroy();
}

void FPINRequest::init() {
    // The page is the entry's QObject parent and deletes it only after the destructor body has
    // run, so destroy can still use it. The callback lets the entry display the time through
    // showRemainingTime.
    entry = new TPinEntry(this, le_pin, pb_ok,
                          TPinPad::connectButtons(this, &FPINRequest::NumberButtonClicked),
                          [this](int seconds) { showRemainingTime(seconds); });
    connect(Button_clear, &QPushButton::clicked, this, &FPINRequest::Button_clear_clicked);
    connect(entry->timer(), &QTimer::timeout, this, &FPINRequest::controlProgress);
    le_pin->setFocus();
    connect(le_pin, &QLineEdit::returnPressed, this, &FPINRequest::pb_ok_clicked);
    setPinLength(false, 0);
    setPin(QString());
    setLastResult(0, QString());
    setData(false, 0, tr("PIN-Eingabe"), tr("Bitte geben Sie Ihre PIN ein"), 0);
}

void FPINRequest::destroy() {
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    entry->clearButtons();
}

void FPINRequest::shuffleNumberButtons() {
    TPinPad::shuffle(entry->buttons());
}

const QList<QPushButton*>& FPINRequest::numberButtons() const {
    return entry->buttons();
}

void FPINRequest::getLastResult(int& code, QString& text) {
    code = lastResultCode;
    text = lastResultText;
}

void FPINRequest::setData(bool known, int length, QString /*caption*/, QString description,
                          int timeoutSeconds) {
    reset();
    setPinLength(known, length);
    tl_description->setText(description);
    entry->startCountdown(timeoutSeconds);
    // A countdown of at least one second writes the title at once through showRemainingTime.
    // Without one nothing does, and the time of the former request would stay on display.
    if (timeoutSeconds < 1)
        groupBox5->setTitle(QString());
    le_pin->setFocus();
    le_pin->setInputMask(QString());
}

void FPINRequest::reset() {
    entry->reset();
}

void FPINRequest::setPin(QString newPin) {
    entry->setPin(std::move(newPin));
}

void FPINRequest::wipePin() {
    entry->wipe();
}

QString FPINRequest::getPin() {
    return unsharedCopy(entry->pin());
}

void FPINRequest::getData(std::map<std::string, std::string>& data) {
    data.clear();
    // This is the PIN held since the last accepted OK or setPin, not the text now in the field.
    data["PIN"] = qstringToString(entry->pin());
}

void FPINRequest::getPin(std::string& out) {
    out = qstringToString(entry->pin());
}

int FPINRequest::getRemainingTime() {
    return entry->remainingSeconds();
}

void FPINRequest::showRemainingTime(int seconds) {
    // TPinEntry::tick passes the lowered value here without storing it, so the count advances only
    // because it is handed back to the entry.
    entry->setRemainingSeconds(seconds);
    groupBox5->setTitle(tr("     (Timeout in ") + QString::number(seconds) + tr(" Sekunden)"));
}

QPixmap FPINRequest::loadPixmap(QString name) {
    return QPixmap(name);
}

void FPINRequest::setLastResult(int code, QString text) {
    lastResultCode = code;
    lastResultText = std::move(text);
}

void FPINRequest::getPinLength(bool& known, int& length) {
    known = entry->pinLengthKnown();
    length = entry->pinLength();
}

void FPINRequest::setPinLength(bool known, int length) {
    entry->setPinLength(known, length);
}

void FPINRequest::NumberButtonClicked() {
    // sender() is valid only inside a slot of the object that received the signal, so the button
    // is looked up here and passed on.
    entry->digitClicked(sender());
}

void FPINRequest::Button_clear_clicked() {
    le_pin->clear();
}

void FPINRequest::controlProgress() {
    entry->tick();
}

void FPINRequest::languageChange() {
    retranslateUi(this);
}

void FPINRequest::pb_ok_clicked() {
    const QString caption = tr("Authentifizierung");
    // A refused entry leaves the typed text and the running countdown alone, so the user can
    // correct it within the remaining time.
    switch (entry->take()) {
    case TPinEntry::empty:
        ANotifier::information(this, caption, tr("Bitte geben Sie eine PIN ein"));
        return;
    case TPinEntry::wrongLength:
        ANotifier::information(this, caption, tr("Die Eingabe hat die falsche Länge"));
        return;
    case TPinEntry::accepted:
        break;
    }
    if (!parent()) {
        ANotifier::critical(this, caption, tr("Kann keine Daten weiterleiten.\n(parent =NULL)"));
        return;
    }
    entry->send(WebDeskEvent::pageOk, QString());
    // The event was only posted, so the parent receives it after this result is stored and can
    // read 9 from getLastResult.
    setLastResult(9, QString());
}

void FPINRequest::pb_abort_clicked() {
    if (!parent()) {
        ANotifier::critical(this, tr("Authentifizierung"),
                            tr("Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)"));
        return;
    }
    entry->send(WebDeskEvent::pageAborted, QString());
    setLastResult(10, QString());
}

void FPINRequest::le_pin_textChanged(const QString& text) {
    entry->textChanged(text);
}
