#include "fsignit.h"

#include "anotifier.h"
#include "tpagebackground.h"
#include "tpinentry.h"
#include "tpinpad.h"
#include "webdeskevents.h"

#include <QPushButton>
#include <QTimer>

namespace {

bool hasNoGlyphOfItsOwn(QChar c) {
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        return c != u' ';
    default:
        return false;
    }
}

// Every character the card signs must be seen. Characters without a glyph of their own (controls,
// format characters such as the soft hyphen, spaces the user cannot tell from the plain one) show
// as their code point in angle brackets; the brackets lie outside Latin-1, so a mark never reads
// like document text, and the usual fonts carry them. CR, LF and CR LF are each one line break,
// so no break the sender wrote disappears.
QString visibleText(const QString& data) {
    QString shown;
    shown.reserve(data.size());
    for (qsizetype at = 0; at < data.size(); ++at) {
        const QChar c = data.at(at);
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && at + 1 < data.size() && data.at(at + 1) == u'\n')
                ++at;
            shown += u'\n';
        } else if (hasNoGlyphOfItsOwn(c)) {
            shown += u'\u27E8' +
                     QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper() +
                     u'\u27E9';
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

FSignIt::FSignIt(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FSignIt"));
    setupUi(this);
    TPageBackground::apply(this, loadPixmap(QStringLiteral("veskor_bg.png")));
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(866, 916)));
    connect(PBSign, &QPushButton::clicked, this, &FSignIt::PBSignClicked);
    connect(PBAbort, &QPushButton::clicked, this, &FSignIt::PBAbortClicked);
    connect(le_pin, &QLineEdit::textChanged, this, &FSignIt::le_pin_textChanged);
    setTabOrder(le_pin, PBAbort);
    setTabOrder(PBAbort, PBSign);
    setTabOrder(PBSign, innerFrame);
    TPinPad::keepFocusOffButtons(this);
    init();
}

FSignIt::~FSignIt() {
    destroy();
}

void FSignIt::init() {
    // The field keeps its Designer maximum length until the first setData.
    entry = new TPinEntry(this, le_pin, PBSign,
                          TPinPad::connectButtons(this, &FSignIt::NumberButtonClicked),
                          [this](int seconds) { showRemainingTime(seconds); });
    connect(Button_clear, &QPushButton::clicked, this, &FSignIt::Button_clear_clicked);
    connect(entry->timer(), &QTimer::timeout, this, &FSignIt::controlProgress);
    le_pin->setFocus();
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
    entry->clearButtons();
}

void FSignIt::shuffleNumberButtons() {
    TPinPad::shuffle(entry->buttons());
}

const QList<QPushButton*>& FSignIt::numberButtons() const {
    return entry->buttons();
}

void FSignIt::getLastResult(int& code, QString& text) {
    code = lastResultCode;
    text = lastResultText;
}

void FSignIt::setData(bool known, int length, QString data, QString title, int timeoutSeconds) {
    if (QWidget* top = window(); top && top != this) {
        const int x = (top->width() - GBMain->width()) / 2;
        const int y = (top->height() - GBMain->height()) / 2 - top->geometry().y();
        GBMain->move(x, y);
    }
    reset();
    setTitleText(title);
    if (!title.isEmpty()) {
        captionPrefix = title;
        GBMain->setTitle(title);
    }
    entry->setPinLength(known, length);
    // Shown as plain text: markup, comments or styles in the data must not hide any character
    // that the card will sign.
    TESign->setPlainText(visibleText(data));
    entry->startCountdown(timeoutSeconds);
    if (timeoutSeconds < 1 && !title.isEmpty())
        GBMain->setTitle(title);
}

void FSignIt::reset() {
    entry->reset();
    setTitleText(QString());
    TESign->clear();
}

void FSignIt::getData(QString& outPin, QString& title) {
    outPin = entry->pin();
    title = titleText;
}

int FSignIt::getRemainingTime() {
    return entry->remainingSeconds();
}

void FSignIt::showRemainingTime(int seconds) {
    entry->setRemainingSeconds(seconds);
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
    entry->setPin(std::move(newPin));
}

void FSignIt::NumberButtonClicked() {
    entry->digitClicked(sender());
}

void FSignIt::Button_clear_clicked() {
    le_pin->clear();
}

void FSignIt::controlProgress() {
    entry->tick();
}

void FSignIt::languageChange() {
    retranslateUi(this);
    GBMain->setTitle(QString());
}

void FSignIt::PBSignClicked() {
    const QString caption = tr("Digitale Signatur");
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
    entry->send(WebDeskEvent::pageOk, titleText);
    setLastResult(9, QString());
}

void FSignIt::PBAbortClicked() {
    if (!parent()) {
        ANotifier::critical(this, tr("Digitale Signatur"),
                            tr("Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)"));
        return;
    }
    entry->send(WebDeskEvent::pageAborted, QString());
    setLastResult(10, QString());
}

void FSignIt::le_pin_textChanged(const QString& text) {
    entry->textChanged(text);
}
