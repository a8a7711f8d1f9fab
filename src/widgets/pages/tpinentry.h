#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

// The PIN entry that the PIN request page and the signing page share: the field with its
// length rule, the shuffled pad, the count-down and the PIN taken from the field. A count-down
// belongs to one entry: it stops when the entry is sent (OK or abort) and when the page is
// prepared anew without one, so that a time-out of an earlier step never ends a later one.
class TPinEntry : public QObject {
    Q_OBJECT
public:
    enum Check { accepted, empty, wrongLength };

    static constexpr int defaultMaxLength = 64;

    // The timer's ticks go to tick() through the page's own count-down slot; show writes the
    // remaining seconds into the page's title.
    TPinEntry(QWidget* page, QLineEdit* field, QPushButton* ok, QList<QPushButton*> buttons,
              std::function<void(int seconds)> show);
    ~TPinEntry() override;

    // A fresh entry: new digit layout, empty field with the focus, no PIN held.
    void reset();
    void setPinLength(bool known, int length);
    bool pinLengthKnown() const { return lengthKnown; }
    int pinLength() const { return length; }

    // A time-out of 1 or more starts the count-down from it; anything less stops a running one.
    void startCountdown(int seconds);
    void stopCountdown();
    // One second of the count-down: shows one less, or at zero stops and posts timeOut.
    void tick();
    QTimer* timer() const { return countdown; }
    int remainingSeconds() const { return remaining; }
    void setRemainingSeconds(int seconds) { remaining = seconds; }

    // The digit of a pad button appended to the field (the field's maximum length caps it).
    void digitClicked(const QObject* button);
    // With the PIN length known and reached, the focus goes to OK.
    void textChanged(const QString& text);

    // The field's text checked for OK; when accepted it becomes the held PIN.
    Check take();
    // Posts code and text to the page's parent and ends the entry's count-down.
    void send(int code, const QString& text);

    const QString& pin() const { return heldPin; }
    // Held as given, to be wiped when it goes: a text that shares its buffer with another copy
    // (a literal, a copy of a text kept elsewhere) fails an assertion (see pxwipe.h).
    void setPin(QString pin);
    // The held PIN overwritten and dropped, the field emptied (its buffer is the field's, which
    // Qt frees as it is).
    void wipe();

    const QList<QPushButton*>& buttons() const { return numberButtons; }
    void clearButtons() { numberButtons.clear(); }

private:
    QWidget* page;
    QLineEdit* field;
    QPushButton* ok;
    QList<QPushButton*> numberButtons;
    std::function<void(int)> show;
    QTimer* countdown;
    int remaining = 0;
    bool lengthKnown = false;
    int length = 0;
    QString heldPin;
};
