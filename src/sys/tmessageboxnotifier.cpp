/*
 * Turns a Message into a modal QMessageBox and the click back into an index into the message's
 * button list. The button pointers are kept in the order of their texts, so a position in that
 * list is the caller's answer. Text prompts go through QInputDialog instead.
 */
#include "tmessageboxnotifier.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
QMessageBox::Icon boxIcon(ANotifier::Icon icon) {
    switch (icon) {
    case ANotifier::Icon::Information:
        return QMessageBox::Information;
    case ANotifier::Icon::Warning:
        return QMessageBox::Warning;
    case ANotifier::Icon::Critical:
        return QMessageBox::Critical;
    case ANotifier::Icon::Question:
        return QMessageBox::Question;
    case ANotifier::Icon::NoIcon:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

int TMessageBoxNotifier::show(const Message& message) {
    QMessageBox box(boxIcon(message.icon), message.caption, message.text, QMessageBox::NoButton,
                    message.parent);
    const QStringList texts = message.buttons.isEmpty() ? QStringList{"OK"} : message.buttons;
    QList<QPushButton*> buttons;
    for (const QString& text : texts)
        buttons.append(box.addButton(text, QMessageBox::AcceptRole));
    if (message.defaultButton >= 0 && message.defaultButton < buttons.size())
        box.setDefaultButton(buttons[message.defaultButton]);
    // The range check skips -1 and an index past the last button; Qt is then given no explicit
    // escape button.
    if (message.escapeButton >= 0 && message.escapeButton < buttons.size())
        box.setEscapeButton(buttons[message.escapeButton]);
    box.exec();
    // The index is -1 when no listed button was clicked; the answer is then escapeButton, or 0 if
    // that is negative.
    const int pressed =
        static_cast<int>(buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
    if (pressed >= 0)
        return pressed;
    return message.escapeButton >= 0 ? message.escapeButton : 0;
}

bool TMessageBoxNotifier::askText(QWidget* parent, const QString& caption, const QString& label,
                                  QString& text) {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(parent, caption, label, QLineEdit::Normal, text, &ok);
    // After a cancel the caller's text keeps its prefilled value.
    if (ok)
        text = answer;
    return ok;
}
