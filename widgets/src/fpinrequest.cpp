/*
 * Takes a PIN from the keyboard or from number buttons and reports to the parent through posted
 * events. setData starts a request: it clears the last entry, shuffles the buttons and starts or
 * stops the countdown. The request ends with OK, abort or the end of the countdown, each with its
 * own event code. OK stores the entry in pin, from where getPin and getData hand it out.
 */
#include "fpinrequest.h"

#include "anotifier.h"
#include "pxtoolbox.h"
#include "tpagebackground.h"
#include "tpinpad.h"
#include "tpxuserevent.h"

#include <QApplication>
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
    // Has to follow setupUi, because init works on the widgets that it creates.
    init();
}

FPINRequest::~FPINRequest() {
    destroy();
    TPinPad::wipe(pin);
}

void FPINRequest::init() {
    numberButtonList = TPinPad::connectButtons(this, &FPINRequest::NumberButtonClicked);
    connect(Button_clear, &QPushButton::clicked, this, &FPINRequest::Button_clear_clicked);
    le_pin->setDragEnabled(false);
    countdown = new QTimer(this);
    connect(countdown, &QTimer::timeout, this, &FPINRequest::controlProgress);
    le_pin->setFocus();
    le_pin->setReadOnly(false);
    connect(le_pin, &QLineEdit::returnPressed, this, &FPINRequest::pb_ok_clicked);
    setPinLength(false, 0);
    setPin(QString());
    setLastResult(0, QString());
    // Comes last in init: it shuffles the buttons and stops the countdown, so both have to exist
    // by now.
    setData(false, 0, tr("PIN-Eingabe"), tr("Bitte geben Sie Ihre PIN ein"), 0);
}

void FPINRequest::destroy() {
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    numberButtonList.clear();
}

void FPINRequest::shuffleNumberButtons() {
    TPinPad::shuffle(numberButtonList);
}

void FPINRequest::getLastResult(int& code, QString& text) {
    code = lastResultCode;
    text = lastResultText;
}

void FPINRequest::setData(bool known, int length, QString /*caption*/, QString description,
                          int timeoutSeconds) {
    // The old entry goes before the new length applies; otherwise setMaxLength would cut it to
    // that length instead.
    reset();
    setPinLength(known, length);
    tl_description->setText(description);
    if (timeoutSeconds >= 1) {
        // Starting a timer that already runs restarts it, so the first second is a full one.
        countdown->start(1000);
        showRemainingTime(timeoutSeconds);
    } else {
        // A countdown of an earlier request must not run on into this one.
        countdown->stop();
        remainingSeconds = 0;
        groupBox5->setTitle(QString());
    }
    le_pin->setFocus();
    le_pin->setInputMask(QString());
}

void FPINRequest::reset() {
    shuffleNumberButtons();
    le_pin->clear();
    le_pin->setFocus();
    setPin(QString());
}

void FPINRequest::setPin(QString newPin) {
    TPinPad::wipe(pin);
    pin = std::move(newPin);
}

QString FPINRequest::getPin() {
    return pin;
}

void FPINRequest::getData(std::map<std::string, std::string>& data) {
    data.clear();
    data["PIN"] = qstringToString(pin);
}

void FPINRequest::getPin(std::string& out) {
    out = qstringToString(pin);
}

int FPINRequest::getRemainingTime() {
    return remainingSeconds;
}

void FPINRequest::showRemainingTime(int seconds) {
    remainingSeconds = seconds;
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
    known = pinLengthKnown;
    length = pinLength;
}

void FPINRequest::setPinLength(bool known, int length) {
    pinLengthKnown = known;
    pinLength = length;
    // With a known length the field itself refuses further characters, so an entry can only be too
    // short.
    le_pin->setMaxLength(known ? length : defaultMaxLength);
}

void FPINRequest::NumberButtonClicked() {
    // sender() names the pressed button only while a signal runs this slot, so a direct call
    // cannot enter a digit.
    const int digit = TPinPad::digitOf(sender(), numberButtonList);
    if (digit < 0)
        return;
    // setText also keeps to the maximum length, so a press beyond it changes nothing. It emits
    // textChanged as typing does, so the focus rule applies to the buttons too.
    le_pin->setText(le_pin->text() + QString::number(digit));
}

void FPINRequest::Button_clear_clicked() {
    le_pin->clear();
}

void FPINRequest::controlProgress() {
    // The event goes out one tick after 0 was shown: a timeout of 3 shows 2, 1 and 0 and posts on
    // the fourth tick.
    if (remainingSeconds == 0) {
        countdown->stop();
        QApplication::postEvent(parent(), new TPXUserEvent(1538, QString()));
        return;
    }
    showRemainingTime(remainingSeconds - 1);
}

void FPINRequest::languageChange() {
    retranslateUi(this);
}

void FPINRequest::pb_ok_clicked() {
    const QString caption = tr("Authentifizierung");
    QString text = le_pin->text();
    if (text.isEmpty()) {
        ANotifier::information(this, caption, tr("Bitte geben Sie eine PIN ein"));
        return;
    }
    // A wrong length leaves the entry in the field and the countdown running, so the user can
    // correct it in the time that remains.
    if (pinLengthKnown && text.size() != pinLength) {
        TPinPad::wipe(text);
        ANotifier::information(this, caption, tr("Die Eingabe hat die falsche Länge"));
        return;
    }
    // Stored before the event is posted, so that the PIN is there when the parent handles it.
    setPin(text);
    TPinPad::wipe(text);
    if (!parent()) {
        ANotifier::critical(this, caption, tr("Kann keine Daten weiterleiten.\n(parent =NULL)"));
        return;
    }
    // The entry is complete: no time-out may follow it into the next step.
    countdown->stop();
    // postEvent only queues the event. The result set on the next line is therefore in place
    // before the parent gets to read it.
    QApplication::postEvent(parent(), new TPXUserEvent(1509, QString()));
    setLastResult(9, QString());
}

void FPINRequest::pb_abort_clicked() {
    if (!parent()) {
        ANotifier::critical(this, tr("Authentifizierung"),
                            tr("Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)"));
        return;
    }
    countdown->stop();
    // Queued as in pb_ok_clicked, so the parent finds result 10 when it handles the event.
    QApplication::postEvent(parent(), new TPXUserEvent(1510, QString()));
    setLastResult(10, QString());
}

void FPINRequest::le_pin_textChanged(const QString& text) {
    // With a length of 4, the fourth digit moves the focus to OK, and the entry can be confirmed
    // at once.
    if (pinLengthKnown && text.size() == pinLength)
        pb_ok->setFocus();
}
