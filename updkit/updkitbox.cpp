#include "updkitbox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        int answer = defaultButton;
        QMetaObject::invokeMethod(
            app, [&] { answer = ANotifier::instance().show(message); },
            Qt::BlockingQueuedConnection);
        return answer;
    }
    return ANotifier::instance().show(message);
}
