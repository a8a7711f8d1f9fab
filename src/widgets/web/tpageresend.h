#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// The navigations that the document of a tab's top frame starts itself, as its form script
// reports them just before they begin, and the way back to that script: a navigation the screen
// holds for its ticket is made again by the document that made it (the same address, history
// and form), so that it goes out as the page's own request. Only numbers and addresses cross:
// the credentials stay with the screen. Used on the window's thread.
class TPageResend : public QObject {
    Q_OBJECT
public:
    explicit TPageResend(QObject* parent = nullptr);

    // From the script: the document is about to go to url; kind is "push", "replace" or "form",
    // or "again" for navigation id made again as the screen asked.
    Q_INVOKABLE void navigating(int id, const QString& url, const QString& kind);
    // From the script, once it reaches the screen: the navigation to send again that was asked
    // for before (a signal reaches only a script that is listening), taken once; 0 when none.
    Q_INVOKABLE int takeWaiting();

    // The number of the navigation to url that the document reported last, taken once; any
    // navigation that starts takes the report, so that it never stands for a later one.
    std::optional<int> take(const QUrl& url);
    // Whether the navigation taken last, numbered id, posts a form.
    bool posts(int id) const;
    // Whether the navigation taken last is one the document made again as the screen asked,
    // rather than a new one of its own.
    bool takenAgain() const;
    // The document sends navigation id again, as it sent it first.
    void resend(int id);

signals:
    // Reaches the script.
    void again(int id);

private:
    struct Reported {
        int id = 0;
        QUrl url;
        bool post = false;
        bool again = false;
    };
    std::optional<Reported> last;
    std::optional<Reported> taken;
    int waiting = 0;
};
