#include "anotifier.h"

#include "tmessageboxnotifier.h"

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

void ANotifier::install(ANotifier* notifier) {
    installed.store(notifier);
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
