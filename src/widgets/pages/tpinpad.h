#pragma once

#include <QList>
#include <QPushButton>
#include <QString>

#include <array>
#include <string>

class QObject;
class QWidget;

// What the three PIN pages share of their on-screen pad: the digit layout, which digit a pad
// button stands for, and wiping the PINs they hold.
class TPinPad {
public:
    // A uniformly drawn order of the digits 0 to 9. The draw comes from the kernel's
    // cryptographic source: a layout that follows the clock would let an onlooker who knows the
    // time map the clicks back to digits.
    static std::array<int, 10> shuffledDigits();

    // The form's pad buttons Button_P1 to Button_P10, at list index 0 to 9.
    template <class Form> static QList<QPushButton*> buttonsOf(Form& form) {
        return {form.Button_P1, form.Button_P2, form.Button_P3, form.Button_P4, form.Button_P5,
                form.Button_P6, form.Button_P7, form.Button_P8, form.Button_P9, form.Button_P10};
    }

    // The page's pad buttons, each click going to `clicked`.
    template <class Page>
    static QList<QPushButton*> connectButtons(Page* page, void (Page::*clicked)()) {
        const QList<QPushButton*> buttons = buttonsOf(*page);
        for (QPushButton* button : buttons)
            QObject::connect(button, &QPushButton::clicked, page, clicked);
        return buttons;
    }

    // Labels the ten pad buttons (list index 0 to 9) with a fresh shuffled layout.
    static void shuffle(const QList<QPushButton*>& buttons);

    // The digit of the pad button that sent a click: its object name less "Button_P" is its
    // place in the list, counted from 1. -1 for anything else.
    static int digitOf(const QObject* sender, const QList<QPushButton*>& buttons);

    // Gives every push and radio button under the page the focus by the tab key only, so that a
    // click on the pad leaves the focus in the PIN field being filled.
    static void keepFocusOffButtons(QWidget* page);
};
