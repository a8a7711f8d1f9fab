/*
 * Runs a PIN entry page and tells the parent widget the outcome through posted events. A caller
 * prepares it with setData, which resets the page, sets the expected length and may start a
 * countdown. Pad clicks only edit the text field; PBSignClicked checks that text and moves it into
 * pin, from where getData hands it out with the title. Abort and an expired countdown post events
 * of their own.
 */
#include "fsignit.h"

#include "anotifier.h"
#include "tpagebackground.h"
#include "tpinpad.h"
#include "tpxuserevent.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

FSignIt::FSignIt(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FSignIt"));
    setupUi(this);
    TPageBackground::apply(this, loadPixmap(QStringLiteral("veskor_bg.png")));
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(866, 916)));
    connect(PBSign, &QPushButton::clicked, this, &FSignIt::PBSignClicked);
    connect(PBAbort, &QPushButton::clicked, this, &FSignIt::PBAbortClicked);
    connect(le_pin, &QLineEdit::textChanged, this, &FSignIt::le_pin_textChanged);
    // Each call places its second widget right after its first, so the calls must follow the chain
    // from field to frame.
    setTabOrder(le_pin, PBAbort);
    setTabOrder(PBAbort, PBSign);
    setTabOrder(PBSign, innerFrame);
    TPinPad::keepFocusOffButtons(this);
    init();
}

FSignIt::~FSignIt() {
    destroy();
    // The PIN stays in the member after signing, so it is overwritten here before the string frees
    // its memory.
    TPinPad::wipe(pin);
}

void FSignIt::init() {
    // The list must be filled before setData is called, since reset shuffles the labels through
    // it.
    numberButtonList = TPinPad::connectButtons(this, &FSignIt::NumberButtonClicked);
    connect(Button_clear, &QPushButton::clicked, this, &FSignIt::Button_clear_clicked);
    le_pin->setDragEnabled(false);
    countdown = new QTimer(this);
    connect(countdown, &QTimer::timeout, this, &FSignIt::controlProgress);
    le_pin->setFocus();
    le_pin->setReadOnly(false);
    pinLengthKnown = false;
    pinLength = 0;
    setPin(QString());
    setTitleText(QString());
    captionPrefix = tr("Digitale Signatur");
    GBMain->setTitle(captionPrefix);
    TESign->clear();
    TESign->setReadOnly(true);
    setLastResult(0, QString());
}

void FSignIt::destroy() {
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    numberButtonList.clear();
}

void FSignIt::shuffleNumberButtons() {
    TPinPad::shuffle(numberButtonList);
}

void FSignIt::getLastResult(int& code, QString& text) {
    code = lastResultCode;
    text = lastResultText;
}

void FSignIt::setData(bool known, int length, QString data, QString title, int timeoutSeconds) {
    if (QWidget* top = window(); top && top != this) {
        const int x = (top->width() - GBMain->width()) / 2;
        // Centres the box and shifts it up by the window's own y position: height 900, box 500 and
        // window y 40 give 200 - 40 = 160.
        const int y = (top->height() - GBMain->height()) / 2 - top->geometry().y();
        GBMain->move(x, y);
    }
    // Has to come before the new values are stored, because it clears the title, the PIN and the
    // text to sign.
    reset();
    setTitleText(title);
    if (!title.isEmpty()) {
        captionPrefix = title;
        GBMain->setTitle(title);
    }
    pinLengthKnown = known;
    pinLength = length;
    le_pin->setMaxLength(known ? length : defaultMaxLength);
    TESign->setText(data);
    if (timeoutSeconds >= 1) {
        countdown->start(1000);
        // Shows the full time at once, as the first tick comes only a second later.
        showRemainingTime(timeoutSeconds);
    } else if (!title.isEmpty()) {
        GBMain->setTitle(title);
    }
}

void FSignIt::reset() {
    shuffleNumberButtons();
    le_pin->clear();
    le_pin->setFocus();
    setPin(QString());
    setTitleText(QString());
    TESign->clear();
}

// Yields the PIN last accepted by PBSignClicked, or an empty one after a reset.
void FSignIt::getData(QString& outPin, QString& title) {
    outPin = pin;
    title = titleText;
}

int FSignIt::getRemainingTime() {
    return remainingSeconds;
}

void FSignIt::showRemainingTime(int seconds) {
    remainingSeconds = seconds;
    GBMain->setTitle(captionPrefix + tr("     Verbleibende Zeit für die Eingabe (in Sekunden): ") +
                     QString::number(seconds));
}

QPixmap FSignIt::loadPixmap(QString name) {
    return QPixmap(name);
}

void FSignIt::setLastResult(int code, QString text) {
    lastResultCode = code;
    lastResultText = std::move(text);
}

void FSignIt::setTitleText(QString title) {
    titleText = std::move(title);
}

void FSignIt::setPin(QString newPin) {
    // Assigning alone would release the old PIN's buffer without overwriting it.
    TPinPad::wipe(pin);
    pin = std::move(newPin);
}

void FSignIt::NumberButtonClicked() {
    const int digit = TPinPad::digitOf(sender(), numberButtonList);
    // Without this check a sender that is no pad button would append "-1" to the field.
    if (digit < 0)
        return;
    le_pin->setText(le_pin->text() + QString::number(digit));
}

void FSignIt::Button_clear_clicked() {
    le_pin->clear();
}

void FSignIt::controlProgress() {
    // Zero is still displayed for one tick: a timeout of 2 shows 2, 1, 0, and the third tick posts
    // the event.
    if (remainingSeconds == 0) {
        countdown->stop();
        QApplication::postEvent(parent(), new TPXUserEvent(1538, QString()));
        return;
    }
    showRemainingTime(remainingSeconds - 1);
}

void FSignIt::languageChange() {
    // Blanks the box title after retranslating; the constructor calls this before init, which then
    // sets the default caption.
    retranslateUi(this);
    GBMain->setTitle(QString());
}

void FSignIt::PBSignClicked() {
    const QString caption = tr("Digitale Signatur");
    QString text = le_pin->text();
    if (text.isEmpty()) {
        ANotifier::information(this, caption, tr("Bitte geben Sie eine PIN ein"));
        return;
    }
    if (pinLengthKnown && text.size() != pinLength) {
        TPinPad::wipe(text);
        ANotifier::information(this, caption, tr("Die Eingabe hat die falsche Länge"));
        return;
    }
    setPin(text);
    TPinPad::wipe(text);
    if (!parent()) {
        ANotifier::critical(this, caption, tr("Kann keine Daten weiterleiten.\n(parent =NULL)"));
        return;
    }
    QApplication::postEvent(parent(), new TPXUserEvent(1509, titleText));
    // The posted event waits for the event loop, so the parent already finds this code when it
    // handles the event.
    setLastResult(9, QString());
}

void FSignIt::PBAbortClicked() {
    if (!parent()) {
        ANotifier::critical(this, tr("Digitale Signatur"),
                            tr("Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)"));
        return;
    }
    QApplication::postEvent(parent(), new TPXUserEvent(1510, QString()));
    setLastResult(10, QString());
}

void FSignIt::le_pin_textChanged(const QString& text) {
    // With a known length of 6, the sixth digit moves the focus to the sign button, so the next
    // key press can confirm.
    if (pinLengthKnown && text.size() == pinLength)
        PBSign->setFocus();
}
