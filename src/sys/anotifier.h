#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every message box of the client and of the update library goes through the one notifier
// installed here, so that a test can install one that records the boxes and answers them
// instead of blocking on a modal dialog.
class ANotifier {
public:
    enum class Icon { NoIcon, Information, Warning, Critical, Question };

    struct Message {
        QWidget* parent = nullptr;
        Icon icon = Icon::Information;
        QString caption;
        QString text;
        QStringList buttons; // empty: one "OK" button
        int defaultButton = 0;
        int escapeButton = -1; // -1: Escape does not close the box
    };

    virtual ~ANotifier();

    // Shows the box modally and returns the index of the button pressed (0 with one button).
    virtual int show(const Message& message) = 0;
    // Asks for one line of text; returns false when the user cancels.
    virtual bool askText(QWidget* parent, const QString& caption, const QString& label,
                         QString& text) = 0;

    // The installed notifier; a message-box notifier until a test installs its own. The
    // notifier is not owned: whoever installs one keeps it alive until it is replaced.
    static ANotifier& instance();
    static void install(ANotifier* notifier);
    // Shows the box through the installed notifier on the GUI thread: a caller on another thread
    // waits there for the answer.
    static int showOnGuiThread(const Message& message);

    static int information(QWidget* parent, const QString& caption, const QString& text);
    static int critical(QWidget* parent, const QString& caption, const QString& text);
    static int warning(QWidget* parent, const QString& caption, const QString& text);
    static int question(QWidget* parent, const QString& caption, const QString& text,
                        const QStringList& buttons, int defaultButton, int escapeButton);
};
