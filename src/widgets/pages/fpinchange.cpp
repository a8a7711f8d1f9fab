/*
 * Collects the current PIN and a new PIN entered twice, with the help of a number pad, and hands
 * the checked pair to the parent widget. prepare opens a round: it empties the fields, stores the
 * length and shuffles the pad. Keyboard focus decides which field a pad digit goes to, and the
 * radio buttons follow the focus so that the clear button knows its target. A full field passes
 * the focus on through the textChanged handlers. After OK, the pair stays in pinData until
 * clearData, reset, a new setData or destruction wipes it.
 */
#include "fpinchange.h"

#include "anotifier.h"
#include "pxtoolbox.h"
#include "pxwipe.h"
#include "tpagebackground.h"
#include "tpinpad.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QDebug>
#include <QFocusEvent>
#include <QPushButton>

FPINChange::FPINChange(QWidget* parent, const char* name, Qt::WindowFlags fl)
    : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FPINChange"));
    setupUi(this);
    TPageBackground::apply(this, loadPixmap(QStringLiteral("veskor_bg.png")));
    // No focus of its own: a click on the pad would otherwise hand the focus to the page and
    // take it from the field being filled.
    setFocusPolicy(Qt::NoFocus);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(719, 601)));
    connect(pb_ok, &QPushButton::clicked, this, &FPINChange::pb_ok_clicked);
    connect(pb_abort, &QPushButton::clicked, this, &FPINChange::pb_abort_clicked);
    setTabOrder(pb_ok, pb_abort);
    TPinPad::keepFocusOffButtons(this);
    init();
}

FPINChange::~FPINChange() {
    destroy();
    // PINs from the last accepted OK may still be in pinData, so they are wiped before the map
    // goes.
    clearData();
}

void FPINChange::init() {
    numberButtonList = TPinPad::connectButtons(this, &FPINChange::NumberButtonClicked);
    connect(Button_clear, &QPushButton::clicked, this, &FPINChange::Button_clear_clicked);
    for (QLineEdit* field : {LineEdit_oldPIN, LineEdit_newPIN1, LineEdit_newPIN2})
        field->installEventFilter(this);
    connect(LineEdit_oldPIN, &QLineEdit::textChanged, this,
            &FPINChange::LineEdit_oldPIN_textChanged);
    connect(LineEdit_newPIN1, &QLineEdit::textChanged, this,
            &FPINChange::LineEdit_newPIN1_textChanged);
    connect(LineEdit_newPIN2, &QLineEdit::textChanged, this,
            &FPINChange::LineEdit_newPIN2_textChanged);
    // clicked is emitted for a user's click but not for setChecked, so a radio button checked by
    // code does not call back and move the focus.
    connect(rb_oldPIN, &QRadioButton::clicked, this, &FPINChange::rb_oldPIN_clicked);
    connect(rb_newPIN1, &QRadioButton::clicked, this, &FPINChange::rb_newPIN1_clicked);
    connect(rb_newPIN2, &QRadioButton::clicked, this, &FPINChange::rb_newPIN2_clicked);
    prepare(false, 0, QString());
    LineEdit_oldPIN->setFocus();
    rb_oldPIN->setChecked(true);
    for (QLineEdit* field : {LineEdit_oldPIN, LineEdit_newPIN1, LineEdit_newPIN2})
        field->setDragEnabled(false);
}

void FPINChange::shuffleNumberButtons() {
    TPinPad::shuffle(numberButtonList);
}

void FPINChange::prepare(bool known, int length, QString oldPin) {
    shuffleNumberButtons();
    LineEdit_oldPIN->clear();
    LineEdit_newPIN1->clear();
    LineEdit_newPIN2->clear();
    // Clearing a filled field emits textChanged, whose handlers can move the focus and the radio
    // choice, so both are set only after all three fields are empty.
    LineEdit_oldPIN->setFocus();
    rb_oldPIN->setChecked(true);
    setPinLength(known, length);
    if (known) {
        qDebug() << "PinLength Is known";
        tl_description->setText(tr("Bitte füllen Sie die Felder aus und klicken Sie "
                                   "anschließend auf \"OK\".\nLänge der PIN: ") +
                                QString::number(length));
    } else {
        qDebug() << "PinLength Is not known";
        tl_description->setText(tr("Füllen Sie die Felder aus und klicken Sie auf ok."));
    }
    // Filled in last, once focus and length are set: with a known length of 6, a six-character PIN
    // makes LineEdit_oldPIN_textChanged move straight on to the first new field. Any earlier, the
    // setFocus above would take the focus back.
    if (!oldPin.isEmpty())
        LineEdit_oldPIN->setText(oldPin);
}

// Starts the entry over but, unlike prepare, keeps the stored PIN length and the description.
void FPINChange::reset() {
    clearData();
    shuffleNumberButtons();
    LineEdit_oldPIN->clear();
    LineEdit_newPIN1->clear();
    LineEdit_newPIN2->clear();
    rb_oldPIN->setChecked(true);
    LineEdit_oldPIN->setFocus();
}

void FPINChange::getLastResult(int& code, QString& text) {
    code = lastResultCode;
    text = lastResultText;
}

// The caller receives copies and has to wipe them itself; pinData stays filled. The keys are those
// that mapKeysToUpper stored.
void FPINChange::getData(std::map<std::string, std::string>& data) {
    qDebug() << "getData, pinchange";
    data.clear();
    for (const auto& [key, value] : pinData)
        data[key] = value;
}

QPixmap FPINChange::loadPixmap(QString fileName) {
    return QPixmap(fileName);
}

void FPINChange::setPinLength(bool known, int length) {
    pinLengthKnown = known;
    pinLength = length;
    // With a known length the fields cut off whatever exceeds it, so a pad digit appended to a
    // full field has no effect.
    if (known)
        for (QLineEdit* field : {LineEdit_oldPIN, LineEdit_newPIN1, LineEdit_newPIN2})
            field->setMaxLength(length);
}

int FPINChange::getPinLength(bool& known, int& length) {
    known = pinLengthKnown;
    length = pinLength;
    return length;
}

void FPINChange::clearData() {
    for (auto& [key, value] : pinData)
        wipe(value);
    pinData.clear();
}

void FPINChange::setLastResult(int code, QString text) {
    lastResultCode = code;
    lastResultText = std::move(text);
}

void FPINChange::setData(std::map<std::string, std::string> data) {
    clearData();
    mapKeysToUpper(data, pinData);
    // The parameter is this function's own copy of the PINs and is wiped once pinData has been
    // filled from it.
    for (auto& [key, value] : data)
        wipe(value);
}

void FPINChange::destroy() {
    qDebug() << "destroying FPINChange";
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    numberButtonList.clear();
}

void FPINChange::pb_ok_clicked() {
    const QString caption = tr("PIN ändern");
    std::string oldPin = qstringToString(LineEdit_oldPIN->text());
    std::string newPin = qstringToString(LineEdit_newPIN1->text());
    std::string repeated = qstringToString(LineEdit_newPIN2->text());
    auto wipeAll = [&] {
        wipe(oldPin);
        wipe(newPin);
        wipe(repeated);
    };
    QString refusal;
    bool known = false;
    int length = 0;
    getPinLength(known, length);
    // The first failing check names the refusal: with a known length of 6, "12345" as current PIN
    // and "123456" twice as new PIN passes the first two checks and is refused for the current
    // PIN's length. An unknown length skips both length checks.
    if (oldPin.empty() || newPin.empty() || repeated.empty())
        refusal = tr("Es sind nicht alle Felder ausgefüllt");
    else if (newPin != repeated)
        refusal = tr("Die Eingaben für die neue PIN stimmen nicht überein");
    else if (known && oldPin.size() != static_cast<std::size_t>(length))
        refusal = tr("Die Eingabe für die aktuelle PIN hat die falsche Länge");
    else if (known && newPin.size() != static_cast<std::size_t>(length))
        refusal = tr("Die Eingaben für die neue PIN haben die falsche Länge");
    if (!refusal.isEmpty()) {
        wipeAll();
        ANotifier::information(this, caption, refusal);
        return;
    }
    setData({{"oldPIN", oldPin}, {"newPIN", newPin}});
    wipeAll();
    if (!parent()) {
        ANotifier::critical(this, caption, tr("Kann keine Daten weiterleiten.\n(parent =NULL)"));
        return;
    }
    qDebug() << "data available";
    // sendEvent runs the parent's handler before it returns, so pinData must be filled by now. The
    // handler still sees the former result code, and it must not delete the page, because
    // setLastResult writes to it afterwards.
    sendToParent(WebDeskEvent::pageOk);
    setLastResult(9, QString());
}

void FPINChange::pb_abort_clicked() {
    if (!parent()) {
        ANotifier::critical(this, tr("PIN ändern"),
                            tr("Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)"));
        return;
    }
    sendToParent(WebDeskEvent::pageAborted);
    setLastResult(10, QString());
}

void FPINChange::sendToParent(int code) {
    TPXUserEvent event(code, QString());
    QApplication::sendEvent(parent(), &event);
}

void FPINChange::NumberButtonClicked() {
    const int digit = TPinPad::digitOf(sender(), numberButtonList);
    if (digit < 0)
        return;
    for (QLineEdit* field : {LineEdit_oldPIN, LineEdit_newPIN1, LineEdit_newPIN2}) {
        if (field->hasFocus()) {
            // setText emits textChanged, which can move the focus to the next field, so the loop
            // has to end here. With length 4, adding 7 to "123" in the current PIN focuses the
            // first new field; going on would find that one focused and enter the 7 there too.
            field->setText(field->text() + QString::number(digit));
            return;
        }
    }
}

// Goes by the radio choice rather than the focus, so it still finds the last field after the focus
// has moved to a button.
void FPINChange::Button_clear_clicked() {
    if (rb_oldPIN->isChecked())
        LineEdit_oldPIN->clear();
    else if (rb_newPIN1->isChecked())
        LineEdit_newPIN1->clear();
    else if (rb_newPIN2->isChecked())
        LineEdit_newPIN2->clear();
    else
        ANotifier::information(this, tr("Information"), tr("Kein Eingabefeld gewählt"));
}

void FPINChange::LineEdit_oldPIN_textChanged(const QString& text) {
    if (text.size() == pinLength) {
        rb_newPIN1->setChecked(true);
        LineEdit_newPIN1->setFocus();
    }
}

void FPINChange::LineEdit_newPIN1_textChanged(const QString& text) {
    if (text.size() == pinLength) {
        rb_newPIN2->setChecked(true);
        LineEdit_newPIN2->setFocus();
    }
}

void FPINChange::LineEdit_newPIN2_textChanged(const QString& text) {
    if (text.size() == pinLength)
        pb_ok->setFocus();
}

// Called while a field handles its loss of focus, and relies on focusWidget naming the new holder
// by then. If that is none of the three fields, the radio choice stays as it was.
void FPINChange::checkRadioOfFocusedField() {
    QWidget* now = QApplication::focusWidget();
    if (now == LineEdit_oldPIN)
        rb_oldPIN->setChecked(true);
    else if (now == LineEdit_newPIN1)
        rb_newPIN1->setChecked(true);
    else if (now == LineEdit_newPIN2)
        rb_newPIN2->setChecked(true);
}

void FPINChange::LineEdit_oldPIN_lostFocus() {
    checkRadioOfFocusedField();
}
void FPINChange::LineEdit_newPIN1_lostFocus() {
    checkRadioOfFocusedField();
}
void FPINChange::LineEdit_newPIN2_lostFocus() {
    checkRadioOfFocusedField();
}

void FPINChange::rb_oldPIN_clicked() {
    LineEdit_oldPIN->setFocus();
}
void FPINChange::rb_newPIN1_clicked() {
    LineEdit_newPIN1->setFocus();
}
void FPINChange::rb_newPIN2_clicked() {
    LineEdit_newPIN2->setFocus();
}

void FPINChange::languageChange() {
    retranslateUi(this);
    for (QPushButton* button : TPinPad::buttonsOf(*this))
        button->setText(QStringLiteral("1"));
    LineEdit_oldPIN->clear();
}

bool FPINChange::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == LineEdit_oldPIN)
            LineEdit_oldPIN_lostFocus();
        else if (watched == LineEdit_newPIN1)
            LineEdit_newPIN1_lostFocus();
        else if (watched == LineEdit_newPIN2)
            LineEdit_newPIN2_lostFocus();
    }
    // The event is only observed; passing it on lets the field handle its own loss of focus.
    return QWidget::eventFilter(watched, event);
}
