#pragma once

#include "tnavigationrecord.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QWebEngineUrlRequestJob;

// The frames' requests of one page that wait for a ticket of their own, one record each (two
// frames with one address wait for a ticket each). What no document can hold (a frame's first
// load, a navigation of a frame by a parent of another origin or by another window, its history)
// is sent into the client's scheme (TFrameScheme) instead, whose job the engine holds unanswered
// until the ticket's registration has ended; then the job, known by its mark, sends the request
// back to its own address, and the frame's next request there is that one, given the ticket. A
// navigation that its frame's document holds itself is made again by the document once the
// screen has answered; its request is given the ticket likewise. Used on the window's thread.
class TFrameDetours : public QObject {
    Q_OBJECT
public:
    explicit TFrameDetours(QObject* parent = nullptr);
    ~TFrameDetours() override;

    // A frame's request, record, waits for the ticket of the registration it names: what holds
    // it (THeldNavigations' key, one each), and for a request that no document holds, the address
    // of the scheme to send it to instead (detour). A navigation that its frame's document holds
    // itself has none: the document makes it again once the screen has answered.
    // asked is the job by which a frame's document asks whether its navigation may go: it is
    // answered once the ticket is ready, and refused when the request ends unsent.
    QObject* begin(const TNavigationRecord& record, bool detour,
                   QWebEngineUrlRequestJob* asked = nullptr);
    // Lets a frame's document make the navigation it asked for by job.
    static void letGo(QWebEngineUrlRequestJob* job);
    QUrl detour(const QObject* holder) const;
    // The request that holder holds has its ticket: its own once the portal has it, one lent to
    // it, or none (empty) when the registration failed or its bound passed. A request that waits
    // in the scheme is sent back to its address now. The ticket's life ends as given, else a
    // whole life from now (it was just registered).
    void ready(const QObject* holder, const QString& ticket,
               std::optional<QDeadlineTimer> ends = std::nullopt);
    // Whether a frame's redirect to url is a detour's own: into the scheme, or back out of it.
    bool ownRedirect(const QUrl& url);
    // A frame's request to url that comes back out of the scheme, or that its document makes
    // again: its record, once for each.
    std::optional<TNavigationRecord> takeReturn(const QUrl& url);
    // Whether any request waits.
    bool empty() const { return detours.empty(); }
    // Every request still waiting ends unsent: the frame's load fails, and a document that asked
    // is refused. What was taken for them goes with none. A stop of the tab, its next main-frame
    // navigation, its end and the end of the logon end them.
    void clear();

signals:
    // A ticket registered for a request that will not carry it.
    void ticketLeft(const QString& ticket);

private:
    struct Detour {
        // Empty for a navigation that its document holds.
        QUrl detour;

        TNavigationRecord record;
        std::unique_ptr<QObject> holder;
        QPointer<QWebEngineUrlRequestJob> job;
        // The document's question, for a navigation that its document holds.
        QPointer<QWebEngineUrlRequestJob> asked;
        bool jobArrived = false;
        bool ready = false;
        // Sent back to url, or decided for the document's navigation: the frame's next request
        // there is this one's.
        bool returning = false;
        // The engine told of its way back; its request there has come.
        bool redirectSeen = false;
        bool taken = false;
        // Since it was sent back, or since it was ready with no job to answer.
        QDeadlineTimer since;
    };
    using Detours = std::vector<std::unique_ptr<Detour>>;
    Detours::iterator find(const QObject* holder);
    void arrived(const QUrl& detour, QWebEngineUrlRequestJob* job);
    // Whether a request to url is d's coming back: the scheme sends it back to its address with
    // no fragment, where every server's redirect of a frame's request that carried anything
    // names that request by its mark (TRequestRecords).
    static bool comesBackTo(const Detour& d, const QUrl& url);
    // Sends the request back to its address, once it is ready and its job is there.
    void answer(Detour& d);
    // Drops what will never come back: a job the engine ended (the frame went), a return that
    // never came. Also on a timer while any waits, so that a ticket the engine's request never
    // asked for is ready for its session again while the ticket is still good.
    void dropStale();
    void leave(std::unique_ptr<Detour>& d);

    Detours detours;
    QTimer staleCheck;
};
