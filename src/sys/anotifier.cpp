/*
 * Routes message boxes to one notifier shared by the whole process. The shorthand calls build a
 * Message and pass it to show on whatever instance() returns: the installed notifier, or a
 * built-in message-box one while none is installed. They run on the calling thread; only
 * showOnGuiThread moves the call to the application's thread.
 */
#include "anotifier.h"

#include "tmessageboxnotifier.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>

namespace {
std::atomic<ANotifier*> installed{nullptr};

int showWith(QWidget* parent, ANotifier::Icon icon, const QString& caption, const QString& text) {
    ANotifier::Message message;
    message.parent = parent;
    message.icon = icon;
    message.caption = caption;
    message.text = text;
    return ANotifier::instance().show(message);
}
} // namespace

ANotifier::~ANotifier() = default;

ANotifier& ANotifier::instance() {
    static TMessageBoxNotifier messageBoxes;
    ANotifier* notifier = installed.load();
    return notifier ? *notifier : messageBoxes;
}

// Installing nullptr brings the built-in message boxes back.
void ANotifier::install(ANotifier* notifier) {
    installed.store(notifier);
}

int ANotifier::showOnGuiThread(const Message& message) {
    // The boxes belong to the GUI thread.
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call from the GUI thread to itself would deadlock, hence the comparison.
    // Without an application object the box is shown directly.
    if (app && QThread::currentThread() != app->thread()) {
        int answer = message.defaultButton;
        // Capturing locals by reference holds because the blocking connection keeps this frame
        // waiting until the lambda has run.
        QMetaObject::invokeMethod(
            app, [&] { answer = instance().show(message); }, Qt::BlockingQueuedConnection);
        return answer;
    }
    return instance().show(message);
}

int ANotifier::information(QWidget* parent, const QString& caption, const QString& text) {
    return showWith(parent, Icon::Information, caption, text);
}

int ANotifier::critical(QWidget* parent, const QString& caption, const QString& text) {
    return showWith(parent, Icon::Critical, caption, text);
}

int ANotifier::warning(QWidget* parent, const QString& caption, const QString& text) {
    return showWith(parent, Icon::Warning, caption, text);
}

int ANotifier::question(QWidget* parent, const QString& caption, const QString& text,
                        const QStringList& buttons, int defaultButton, int escapeButton) {
    Message message;
    message.parent = parent;
    message.icon = Icon::Question;
    message.caption = caption;
    message.text = text;
    message.buttons = buttons;
    message.defaultButton = defaultButton;
    message.escapeButton = escapeButton;
    return instance().show(message);
}
