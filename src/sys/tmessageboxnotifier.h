#pragma once

#include "anotifier.h"

// The notifier a person sees: a modal QMessageBox with the given caption, text and buttons.
class TMessageBoxNotifier : public ANotifier {
public:
    int show(const Message& message) override;
    bool askText(QWidget* parent, const QString& caption, const QString& label,
                 QString& text) override;
};
