#include "fsignit.h"

#include "anotifier.h"
#include "pxwipe.h"
#include "tpagebackground.h"
#include "tpinentry.h"
#include "tpinpad.h"
#include "tshowndocument.h"
#include "webdeskevents.h"

#include <QPushButton>
#include <QTextCursor>
#include <QTimer>

namespace {

// Characters of the shown text put in at a time: a slice takes the window some tens of
// milliseconds, the largest request's document a few seconds in all.
constexpr qsizetype sliceChars = 128 * 1024;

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
    filler.setInterval(0);
    connect(&filler, &QTimer::timeout, this, [this] { showNextSlice(); });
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
    filler.stop();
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
    // that the card will sign. A long document goes in slice by slice from the event loop; until
    // the last slice is in, the page offers no signature over bytes the user cannot see yet.
    shown = std::make_unique<TShownDocument>(std::move(data));
    showNextSlice();
    if (shown) {
        PBSign->setEnabled(false);
        filler.start();
    }
    entry->startCountdown(timeoutSeconds);
    if (timeoutSeconds < 1 && !title.isEmpty())
        GBMain->setTitle(title);
}

void FSignIt::reset() {
    entry->reset();
    setTitleText(QString());
    filler.stop();
    shown.reset();
    PBSign->setEnabled(true);
    TESign->clear();
}

void FSignIt::showNextSlice() {
    if (!shown)
        return;
    // Appended through a cursor: the view keeps its place (the start of the document) and, with
    // lines of bounded length, lays out only the lines it shows.
    QTextCursor end(TESign->document());
    end.movePosition(QTextCursor::End);
    // The view keeps its own copy, which its clear() lets go; this one is the page's.
    QString slice = shown->next(sliceChars);
    end.insertText(slice);
    wipe(slice);
    if (shown->atEnd()) {
        filler.stop();
        shown.reset();
        PBSign->setEnabled(true);
        // A PIN typed in full meanwhile could not hand the focus to the disabled button.
        entry->textChanged(le_pin->text());
    }
}

void FSignIt::getData(QString& outPin, QString& title) {
    outPin = unsharedCopy(entry->pin());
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
