#include "updkitbox.h"

int showUpdkitBox(ANotifier::Icon icon, const QString& text, const QStringList& buttons,
                  int defaultButton, int escapeButton) {
    ANotifier::Message message;
    message.icon = icon;
    message.caption = QString::fromLatin1(updkitCaption);
    message.text = text;
    message.buttons = buttons.isEmpty() ? QStringList{QStringLiteral("&OK")} : buttons;
    message.defaultButton = defaultButton;
    message.escapeButton = escapeButton;
    // Downloads run on a worker thread while the caller's GUI thread waits in an event loop;
    // a box must still appear on the GUI thread.
    return ANotifier::showOnGuiThread(message);
}
