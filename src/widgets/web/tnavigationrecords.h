#pragma once

#include "tnavigationrecord.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <optional>

// What the screen decided for the navigations of one tab's top frame, one record each: the one
// decided for the next navigation, and the one whose navigation went and whose request has not
// come yet. A record goes with the navigation it was decided for and with no other to the same
// address: the screen's own load (its number 0), or the document's own navigation once the
// document said it is making it again. A later navigation, a stop and the end of the logon end
// it; a navigation of the document that it makes again after its record ended is not sent, so
// that it cannot replace what came after it (going back or forth is no such navigation, and once
// another document has begun, the one before makes nothing again). Used on the window's thread.
class TNavigationRecords : public QObject {
    Q_OBJECT
public:
    explicit TNavigationRecords(QObject* parent = nullptr);
    ~TNavigationRecords() override;

    // The record for the next navigation, in place of the one decided before.
    void decide(TNavigationRecord record);
    // Whether number is decided for the next navigation.
    bool decided(int number) const { return next && next->number == number; }
    // The document makes the navigation decided as number now, before it begins; or it will not
    // make it (the page cancelled it, or a later one replaced it).
    void madeAgain(int number);
    void notMade(int number);

    // A new navigation of the top frame to url begins (no redirect): the screen's own (screens),
    // going back or forth (history), or the document's. What it goes with:
    enum class Start {
        // the record decided for it;
        decided,
        // nothing: what was decided is dropped, the screen may decide now (then goes());
        undecided,
        // it is not to go: the document made it again after its record ended.
        refused,
    };
    Start start(const QUrl& url, bool screens, bool history);
    // The navigation to url goes: the record decided for it (also just now) waits for its
    // request, and one whose navigation went before and whose request never came ends.
    void goes(const QUrl& url, bool screens, bool history);
    // The record of the navigation that went, given once to its request to url.
    std::optional<TNavigationRecord> take(const QUrl& url);
    // Everything decided ends: the navigation was stopped, or the logon has ended or changed.
    void drop();
    // A new document of the top frame has begun: the one before makes nothing again any more.
    void documentBegun() { left.clear(); }

signals:
    // A ticket decided for a navigation that no request will carry.
    void ticketLeft(const QString& ticket);

private:
    bool decidedFor(const QUrl& to, bool screens, bool history) const;
    // Ends a record, telling of its ticket.
    void end(std::optional<TNavigationRecord>& record);

    std::optional<TNavigationRecord> next;
    // The document said it is making the next one now.
    bool nextMaking = false;
    std::optional<TNavigationRecord> went;
    // The navigations of the document decided for whose records ended before the engine began
    // them, also when the document already said it is making them: made now, they are not sent.
    // The latest few of the document.
    struct Left {
        int number = 0;
        QUrl url;
        bool making = false;
    };
    QList<Left> left;
    static constexpr int leftKept = 16;
};
