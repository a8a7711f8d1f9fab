#pragma once

#include "trequestrecord.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <deque>
#include <optional>
#include <vector>

// The requests of one tab's page that carry credentials, each with its own record, so that a
// redirect of one is checked against what that request carried, never against another frame's.
//
// The main frame has one request under way at a time: its record lasts until the frame's next
// navigation. A sub-frame's request to a trusted application is first sent back to its own
// address with a mark of its own in the fragment (mark()), in front of the page's own fragment:
// the engine keeps a request's fragment on a redirect whose new address has none, so each of
// that request's hops names its record. A hop that names none (the server's new address had a
// fragment of its own) is checked against every record of the page's frames, which are never
// forgotten while the page lives. The frame's document takes the mark out of its address as it
// begins (the form script); a mark that a page gives a request of its own names nothing.
// Used on the window's thread.
class TRequestRecords {
public:
    TRequestRecords();

    // The main frame's request carried record; a new navigation of the frame ends it, and the
    // main frame's hops (a frame's hop is its request's: the engine may still ask for it after
    // the tab has begun its next navigation).
    void mainFrameRequest(const TRequestRecord& record) { mainRecord = record; }
    void mainFrameNavigation();
    std::optional<TRequestRecord> mainFrame() const { return mainRecord; }

    // The fragment's name that marks a request.
    static QString markName() { return QStringLiteral("webdesk-request"); }
    // Whether url names a request by its mark (a mark of any page: the form script removes it).
    static bool hasMark(const QUrl& url);
    // The mark url names, or none.
    static QString markOf(const QUrl& url);
    // A new mark, unguessable by a page.
    QString newMark();
    // url with mark in its fragment in place of any mark there, the page's own fragment kept
    // after it (the form script gives it back to the document).
    static QUrl withMark(const QUrl& url, const QString& mark);
    // url with a new mark of this page's, for a sub-frame's request that carried record: the
    // request is sent there instead.
    QUrl mark(const QUrl& url, const TRequestRecord& record);
    // A new request of the page names url's mark itself: a page has seen it (a frame's address,
    // its timing entry), so it names no request any more. The request it named has ended: its
    // document is what showed the mark.
    void namedByPage(const QUrl& url);
    // The interceptor sent a request of this page to `to` instead: the engine asks for `to` at
    // once, as the same request.
    void redirected(const QUrl& to);
    // True once for the request to url that the interceptor sent there: it is the same request,
    // no redirect of a server's, and is never sent elsewhere again (see TCredentialGate). Also
    // when the engine told of it as a redirect, it is no hop.
    bool cameBack(const QUrl& url, bool mainFrame);
    // A redirect to url of a request (of the main frame, or a sub-frame's) that carried
    // credentials was let go: the engine sends the request there with the headers of the first
    // one, whatever an interceptor adds to it.
    void hopLetGo(const QUrl& url, bool mainFrame);
    // True once for that request to url.
    bool takeHop(const QUrl& url, bool mainFrame);
    // The record of the request that url's mark names, when it is this page's.
    std::optional<TRequestRecord> marked(const QUrl& url) const;
    // A sub-frame's request carried record: kept among the page's frames.
    void frameRequest(const TRequestRecord& record);
    // What a sub-frame's redirect to url is checked against: its own request's record when url
    // names it, else every record of the page's frames. hop is false when url names no request
    // and has no fragment: no server's redirect of a request that carried anything comes so
    // (its mark would be there), so it is a new navigation of the frame, which its parent or the
    // engine started while the frame was loading.
    std::vector<TRequestRecord> forFrameRedirect(const QUrl& url, bool& hop) const;

private:
    struct Marked {
        QString mark;
        TRequestRecord record;
    };
    struct Hop {
        QUrl url;
        bool mainFrame;
    };
    std::optional<TRequestRecord> mainRecord;
    // The redirects let go whose requests have not come yet; one the engine dropped unasked is
    // forgotten in time.
    QList<Hop> hops;
    static constexpr qsizetype hopsKept = 256;
    // Where the interceptor sent requests that have not come again yet, oldest first: a mark, or
    // the whole address. One the engine dropped is forgotten in time.
    std::deque<QString> sentOn;
    static constexpr size_t sentOnKept = 512;
    // The latest marks, oldest first; one dropped falls back to the page's frames.
    std::deque<Marked> marks;
    static constexpr size_t marksKept = 512;
    // Every record a frame's request carried, alike ones once: the logon, session, kind and the
    // earliest end of a ticket's life.
    std::vector<TRequestRecord> frames;
    quint64 salt;
    quint64 counter = 0;
};
