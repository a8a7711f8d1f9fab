/*
 * Draws a shuffled order of the ten digits, writes it on the pad's buttons as their labels and
 * turns a click back into its digit. The labels are the record of the layout: digitOf() reads the
 * text that shuffle() wrote, so no second copy has to be kept in step. Random bytes go through
 * rejection sampling into a swap shuffle.
 */
#include "tpinpad.h"

#include <QAbstractButton>
#include <QPushButton>

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace {

std::uint8_t randomByte() {
    std::uint8_t byte = 0;
    for (;;) {
        ssize_t got = getrandom(&byte, 1, 0);
        if (got == 1)
            return byte;
        if (got < 0 && errno != EINTR)
            throw std::runtime_error("getrandom failed");
    }
}

// A value in 0..bound-1 without the bias of a plain modulo.
int uniformBelow(int bound) {
    // For a bound of 10 the limit is 250: bytes 250 to 255 are drawn again, so each remainder
    // comes from exactly 25 byte values.
    const int limit = 256 - 256 % bound;
    for (;;) {
        int value = randomByte();
        if (value < limit)
            return value % bound;
    }
}

} // namespace

std::array<int, 10> TPinPad::shuffledDigits() {
    std::array<int, 10> digits{};
    for (int i = 0; i < 10; ++i)
        digits[i] = i;
    for (int i = 9; i > 0; --i)
        std::swap(digits[i], digits[uniformBelow(i + 1)]);
    return digits;
}

void TPinPad::shuffle(const QList<QPushButton*>& buttons) {
    const std::array<int, 10> digits = shuffledDigits();
    for (int i = 0; i < buttons.size() && i < 10; ++i)
        buttons[i]->setText(QString::number(digits[i]));
}

int TPinPad::digitOf(const QObject* sender, const QList<QPushButton*>& buttons) {
    if (!sender)
        return -1;
    bool ok = false;
    const int place = sender->objectName().mid(8).toInt(&ok);
    if (!ok || place < 1 || place > buttons.size() || buttons[place - 1] != sender)
        return -1;
    return buttons[place - 1]->text().toInt();
}

void TPinPad::keepFocusOffButtons(QWidget* page) {
    const auto buttons = page->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons)
        button->setFocusPolicy(Qt::TabFocus);
}
