#pragma once

#include "tnavigationrecord.h"
#include "trequestrecords.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebEngineUrlRequestJob;

// Every navigation of one tab, top frame and frames, from the screen's first decision for it until
// its request took what was decided or it ended, and what each request carried (requests()). Each
// navigation is one object with one key, given when it is first held, decided or waits (its
// record's number), and kept until it ends; what it is doing is its state, not where it is kept:
//
// - The top frame holds at most one navigation that waits for the registration of a ticket of its
//   own (holdTop). When the registration has ended (registrationEnded, with its key), or its bound
//   has passed, it is decided (as decide) with the ticket or without, and go is called to send it
//   again.
// - One navigation of the top frame is decided at a time (decide): the screen's own load, or the
//   document's own navigation (record.byDocument) once the document said it is making it again
//   (madeAgain). When that navigation begins (start, goes), it waits for its request (take). A
//   later navigation ends it; a navigation of the document that it makes again after it ended is
//   refused, so that it cannot replace what came after it (going back or forth is no such
//   navigation, and once another document has begun, the one before makes nothing again).
// - The screen's own load (screensLoad) is the navigation held or decided for it, or one of its
//   own that carries nothing; it stays after its request took its record (or the record ended)
//   until its document commits, with the bound for that (commitBoundMs): the load that went and
//   did not commit is to be made again once (screensLoadOverdue), and said when it did not then.
// - A frame's request waits for a ticket of its own (waitFrame): what no document can hold (a
//   frame's first load, a navigation of a frame by another document, its history) is sent into
//   the client's scheme (TFrameScheme), whose job the engine holds unanswered until the ticket is
//   registered; then the job sends the request back to its own address with a mark of its way
//   back, and the request there with that mark is that one (takeReturn). A navigation that
//   its frame's document holds itself asks by a job of the scheme, which is answered then, and
//   the document makes it again. Two frames with one address wait for a ticket each.
//
// Whatever ends a navigation that no request took (a later navigation, a stop, the tab's or the
// logon's end, a bound passed, a job the engine dropped) ends it in one place, which tells left()
// once: its registration, when it had one under way, is no longer wanted, and the ticket it was
// given is ready for its session again. Used on the window's thread.
class TTabNavigations : public QObject {
    Q_OBJECT
public:
    struct Timings {
        // A request sent back comes back at once, and a job comes moments after its redirect: a
        // frame's request that still waits for either this long after it was ready never will. A
        // request that comes back later than returnMs finds no ticket waiting and waits in the
        // scheme once more, which costs nothing else; a job that came later than staleMs would be
        // refused, and its frame load nothing. Tests shorten them.
        int staleMs = 10000;
        int returnMs = 2000;
        // The screen's own load whose document has not committed this long after its request
        // went (not counting the time the window's thread waited for a CPU) is made again, once;
        // when that one has not committed either, the tab says so. Tests shorten it.
        int commitBoundMs = 15000;
    };
    static Timings& timings();

    explicit TTabNavigations(QObject* parent = nullptr);
    // Everything ends, as by endAll().
    ~TTabNavigations() override;

    // What each of the tab's requests carried, for the check of its redirects.
    TRequestRecords& requests() { return sent; }

    // --- the top frame
    // Sends the navigation again, once it is decided with record.
    using Go = std::function<void(const TNavigationRecord& record)>;
    // Holds the top frame's navigation, record (whose registration names the ticket's), in place
    // of the one held before, until its registration has ended, or boundMs have passed: it is
    // then decided (as decide) with the ticket registering, or with none, and go is called. One
    // that waits for nothing (no registration, boundMs 0) goes from the event loop, unless
    // something replaces or ends it first. Its key.
    int holdTop(TNavigationRecord record, const QString& registering, int boundMs, Go go);
    // The screen's own post of a form, record, is held, in place of the one held before, while
    // its files cross: whatever ends it before it goes ends them (dropped). Its key.
    int holdPost(TNavigationRecord record, std::function<void()> dropped);
    // The post key has its body: it goes by go from the event loop, unless something replaces or
    // ends it first. False when it has ended.
    bool postReady(int key, Go go);
    // The held navigation key never goes.
    void endHeld(int key);
    // The top document's navigation key, held or decided, is to url as the document gave it
    // (with its fragment), and posts a form or not.
    void givenByDocument(int key, const QUrl& url, bool post);
    // The navigation the top document holds or was told to make, until a navigation of the tab
    // begins, the document says it does not make it, or another document begins: what the tab
    // loads itself, or reports, when the document ends before it made it.
    struct DocumentsNavigation {
        QUrl url;
        bool post = false;
    };
    std::optional<DocumentsNavigation> documentsNavigation() const;
    // A navigation of the tab begins (the document's own among them, once it makes it).
    void navigationBegins() { forgetGiven(); }
    // The top frame's held navigation never goes.
    void dropHeldTop();
    bool topHeld() const { return top(State::held) != nullptr; }
    // The document's own navigation has begun and its request has not come yet.
    bool documentsNavigationWent() const;
    // The record for the next navigation, in place of the one decided before. Its key.
    int decide(TNavigationRecord record);
    // What was decided for the next navigation ends, as when another navigation begins: the
    // screen's own load that waits before it begins comes after it.
    void endDecided() { endNext(); }
    // The same for what was decided for one of the document's own navigations only: a later one
    // of the document replaces it, also while it is being made again and its request has not
    // come yet (it is refused then).
    void endDocumentsDecided();
    // The document makes the navigation key now, before it begins; or it will not make it (the
    // page cancelled it, or a later one replaced it).
    void madeAgain(int key);
    void notMade(int key);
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
    // request, and one whose navigation went before and whose request never came ends. The
    // frames of the document it leaves send nothing they held.
    void goes(const QUrl& url, bool screens, bool history);
    // The record of the navigation that went, given once to its request to url, which ends it.
    std::optional<TNavigationRecord> take(const QUrl& url);
    // A new document of the top frame has begun: the one before makes nothing again any more.
    void documentBegun() {
        left.clear();
        forgetGiven();
    }

    // --- the screen's own load
    // The screen's own load of url is made (again: once more, after it did not commit in its
    // bound), in place of the one before: the navigation just held or decided for it is that load,
    // else it is one of its own that carries nothing. Once its record is taken or ended, the
    // navigation stays, as the screen's load, until its document commits or it ends.
    void screensLoad(const QUrl& url, bool again);
    // The main frame's navigation to url goes (any, redirects included): the screen's load went,
    // and its bound begins; or another navigation went before it, which replaced it.
    void mainFrameGoes(const QUrl& url);
    // The main frame's request left, or was redirected: the bound of the load that went begins
    // again.
    void mainFrameRequestLeft();
    // The load that went has its document (committed), or its load ended otherwise (stopped:
    // the engine's stop, which after the load was made again may be the first one's).
    void loadCommitted() { loadEnded(false); }
    void loadEnded(bool stopped);
    // The screen's load ends: a stop, going back or forth, a reload.
    void endScreensLoad();
    // The screen's load, until it ends: its address, and whether it waits for its ticket.
    QUrl screensLoadUrl() const;
    bool screensLoadHeld() const;

    // --- the frames
    // A frame's request, record, waits: for the registration it names (record.registration, with
    // the ticket registering), at most boundMs; or, with none, it is ready at once with the
    // ticket it was lent (record.ticket). detour: it waits in the client's scheme (detour()),
    // else its document holds it and asks by asked, answered once it may go and refused when it
    // ends unsent. Its key.
    int waitFrame(TNavigationRecord record, const QString& registering, int boundMs, bool detour,
                  QWebEngineUrlRequestJob* asked = nullptr);
    // The address of the scheme that the frame's request key is sent to.
    QUrl detour(int key) const;
    // Whether a frame's redirect to url is a detour's own: into the scheme, or back out of it.
    bool ownRedirect(const QUrl& url);
    // A frame's request to url that comes back out of the scheme, or that its document makes
    // again: its record, once for each.
    std::optional<TNavigationRecord> takeReturn(const QUrl& url);
    // Whether any frame's request waits.
    bool framesWait() const;
    // Every frame's request still waiting ends unsent: a frame's load in the scheme fails, and a
    // document that asked is refused.
    void endFrames();

    // Everything ends: the held and decided navigations of the top frame and every frame's. A
    // stop of the tab, its end, and the end of the logon.
    void endAll();

    // The registration that the navigation key waits for has ended, with the ticket at the
    // portal (sent) or not: it goes. Nothing when it has ended or waits for none.
    void registrationEnded(int key, bool sent);

signals:
    // A record ended that no request carried: registration, unless 0, is no longer wanted; ticket,
    // unless empty, was given to it and is ready for its session again.
    void recordLeft(quint64 registration, const QString& ticket);
    // The screen's load of url has not committed within its bound: it is to be made again
    // (screensLoad, again), or, when it was made again already (again), it has ended and the tab
    // says so.
    void screensLoadOverdue(const QUrl& url, bool again);

private:
    enum class State {
        // The top frame's, waiting for its registration or for the event loop (holdTop).
        held,
        // The top frame's next navigation (decide).
        decided,
        // The top frame's navigation that began, waiting for its request (take).
        went,
        // A frame's request (waitFrame).
        frame,
        // The screen's load, once its record was taken or ended: until its document commits.
        loading,
    };
    struct Navigation {
        int key = 0;
        State state = State::held;
        TNavigationRecord record;
        // The ticket whose registration it waits for, and until when.
        QString registering;
        QDeadlineTimer bound;
        // held: what sends it again; the screen's own post: what ends the files it waits for.
        Go go;
        std::function<void()> dropped;
        // decided: the document said it is making it now.
        bool making = false;
        // The top document's, until it begins: where to as the document gave it, and whether
        // it posts.
        QUrl given;
        bool post = false;

        // The screen's own load (screensLoad): its address as the screen gave it, whether it was
        // made again, whether its request went, and the bound for its document to commit, which
        // the time the window's thread waited for a CPU lengthens (as it was when the bound
        // began, and how much of it was counted).
        bool screens = false;
        QUrl screensUrl;
        bool madeAgain = false;
        bool loadWent = false;
        QDeadlineTimer commitBound;
        qint64 cpuWaitAtStart = 0;
        qint64 cpuWaitCounted = 0;

        // frame: empty for a navigation that its document holds.
        QUrl detour;
        QPointer<QWebEngineUrlRequestJob> job;
        // The document's question, for a navigation that its document holds.
        QPointer<QWebEngineUrlRequestJob> asked;
        bool jobArrived = false;
        bool ready = false;
        // Sent back to its address, or let go for the document's navigation: the frame's next
        // request there is this one's.
        bool returning = false;
        // Where it goes back to, with the page's own fragment, and what names its way back out
        // of the scheme: how its request finds it.
        QUrl address;
        QString returnMark;
        // The engine told of its way back; its request there has come.
        bool redirectSeen = false;
        bool taken = false;
        // Since it was sent back, or since it was ready with no job to answer.
        QDeadlineTimer since;
    };
    // The navigations of the document decided for that ended before the engine began them, also
    // when the document already said it is making them: made now, they are not sent.
    struct Ended {
        int key = 0;
        QUrl url;
        bool making = false;
    };
    using Navigations = std::vector<std::unique_ptr<Navigation>>;

    // A new navigation, keyed.
    Navigation& add(State state, TNavigationRecord record);
    Navigation* find(int key) const;
    void forgetGiven();
    // The top frame's navigation in state (held, decided or went): at most one each.
    Navigation* top(State state) const;
    // The one way a navigation ends: taken out, and what it had that no request took is left. The
    // screen's load that was made stays, with nothing left, until its document commits.
    void end(int key);
    void erase(int key);
    // The screen's load, in whatever state.
    Navigation* screens() const;
    // It is no longer the screen's load to watch: one that carries nothing more ends.
    void endScreens(Navigation& n);
    void startCommitBound(Navigation& n);
    // Whether its bound has passed: the time the window's thread waited for a CPU meanwhile
    // lengthens it first.
    bool commitOverdue(Navigation& n);
    // The one way what a navigation had is given back (left()): its registration, no longer
    // wanted, or the ticket it was given.
    void leave(Navigation& n);
    // Whether the navigation key is decided for the next navigation.
    bool decided(int key) const;
    void endTop(State state);
    void endNext();
    bool decidedFor(const QUrl& to, bool screens, bool history) const;
    // The held navigation is decided, with the ticket it registered or with none, and goes.
    void heldGoes(Navigation& n, bool withTicket);
    void frameArrived(int key, QWebEngineUrlRequestJob* job);
    // f's ticket is decided (none when its record has none): it goes back, or its document is
    // let go.
    void frameReady(Navigation& f);
    // Sends the request back to its address, once it is ready and its job is there.
    void answer(Navigation& f);
    // Whether a request to url is f's coming back: the scheme sends it back to its address with
    // a mark of its way back; its document makes it again to its address with no mark, where
    // every server's redirect of a frame's request that carried anything names that request by
    // its mark (TRequestRecords).
    static bool comesBackTo(const Navigation& f, const QUrl& url);
    // The first frame's request for which pred holds.
    Navigation* findFrame(const std::function<bool(const Navigation&)>& pred) const;
    // Ends what will never come back (a job the engine ended, a return that never came), and
    // lets what waits past its bound go without its ticket: the frames, and (from the event loop
    // only) the held navigation of the top frame.
    void check();
    void checkFrames();
    // Sets the timer for the earliest bound, or for the next look at the frames.
    void arm();

    TRequestRecords sent;
    // Every navigation of the tab, in the order they were first decided.
    Navigations navigations;
    int lastKey = 0;
    // The latest few of the document.
    QList<Ended> left;
    static constexpr int leftKept = 16;
    QTimer clock;
};
