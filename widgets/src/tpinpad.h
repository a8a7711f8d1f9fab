#pragma once

#include <QList>
#include <QString>

#include <array>
#include <string>

class QObject;
class QPushButton;
class QWidget;

// What the three PIN pages share of their on-screen pad: the digit layout, which digit a pad
// button stands for, and wiping the PINs they hold.
class TPinPad {
public:
    // A uniformly drawn order of the digits 0 to 9. The draw comes from the kernel's
    // cryptographic source: a layout that follows the clock would let an onlooker who knows the
    // time map the clicks back to digits.
    static std::array<int, 10> shuffledDigits();

    // Labels the ten pad buttons (list index 0 to 9) with a fresh shuffled layout.
    static void shuffle(const QList<QPushButton*>& buttons);

    // The digit of the pad button that sent a click: its object name less "Button_P" is its
    // place in the list, counted from 1. -1 for anything else.
    static int digitOf(const QObject* sender, const QList<QPushButton*>& buttons);

    // Gives every push and radio button under the page the focus by the tab key only, so that a
    // click on the pad leaves the focus in the PIN field being filled.
    static void keepFocusOffButtons(QWidget* page);

    // Overwrites a held PIN before it is dropped.
    static void wipe(QString& pin);
    static void wipe(std::string& pin);
};
