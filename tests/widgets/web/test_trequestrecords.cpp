// What each of a page's requests carried, without a browser: a frame's redirect is checked
// against its own request's record when its address names that request by its mark, and against
// every frame's record when it names none; a new navigation of a frame is no redirect to check; a
// redirect let go is its own request's hop, once.
#include "trequestrecords.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <functional>
#include <vector>

namespace {

TRequestRecord carried(const QString& sessionid) {
    return {1, sessionid, false, true, QDeadlineTimer(60000)};
}

TEST(RequestRecords, AFramesRedirectIsCheckedAgainstItsOwnRequest) {
    TRequestRecords records;
    const QUrl a("http://app.test/a");
    const QUrl b("http://app.test/b?x=1");
    const QUrl markedA = records.mark(a, carried("app-0"));
    const QUrl markedB = records.mark(b, carried("app-1"));
    EXPECT_NE(markedA.fragment(), markedB.fragment());
    EXPECT_TRUE(TRequestRecords::hasMark(markedA));
    EXPECT_EQ(markedA.adjusted(QUrl::RemoveFragment), a);
    // The engine keeps the request's fragment on a redirect whose address has none.
    QUrl hop("http://elsewhere.test/p");
    hop.setFragment(markedB.fragment());

    struct Row {
        const char* name;
        QUrl url;
        bool hop;
        QStringList sessions;
    } rows[] = {
        {"a hop that names its request", hop, true, {"app-1"}},
        {"a hop whose address had a fragment of its own",
         QUrl("http://x.test/#top"),
         true,
         {"app-0", "app-1"}},
        {"a hop that names a request of another page",
         QUrl("http://x.test/#webdesk-request=1-1"),
         true,
         {"app-0", "app-1"}},
        {"a new navigation of the frame", QUrl("http://x.test/"), false, {}},
    };
    for (const Row& row : rows) {
        bool isHop = false;
        QStringList sessions;
        for (const TRequestRecord& r : records.forFrameRedirect(row.url, isHop))
            sessions.append(r.sessionid);
        EXPECT_EQ(isHop, row.hop) << row.name;
        EXPECT_EQ(sessions, row.sessions) << row.name;
    }
}

// The interceptor's own redirects are known by where they went, once each: the request that comes
// again there is the same request.
TEST(RequestRecords, ARequestSentOnComesAgainOnce) {
    TRequestRecords records;
    const QUrl plain("http://app.test/a");
    const QUrl marked = records.mark(plain, carried("app-0"));
    const QUrl detour("webdesk-hold://detour/0123abcd");
    records.redirected(marked);
    records.redirected(detour);
    QUrl sameMarkElsewhere("http://other.test/b");
    sameMarkElsewhere.setFragment(marked.fragment());
    struct Row {
        const char* name;
        QUrl url;
        bool cameBack;
    } rows[] = {
        {"the address it asked for", plain, false},
        {"its mark, wherever the engine puts it", sameMarkElsewhere, true},
        {"its mark again", marked, false},
        {"the scheme it waits in", detour, true},
        {"the scheme again", detour, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(records.cameBack(row.url, false), row.cameBack) << row.name;
    // Its later hops are checked against it still.
    bool hop = false;
    ASSERT_EQ(records.forFrameRedirect(marked, hop).size(), 1u);
    EXPECT_TRUE(hop);
}

// A redirect let go is a hop of the request it redirected, of its own kind of frame, once: the
// engine sends that request on with the first one's headers. The main frame's next navigation ends
// the main frame's hops, never a frame's, which the engine may still ask for; a request sent on by
// the interceptor that the engine told of as a redirect is no hop.
TEST(RequestRecords, AHopIsTakenOnceByItsOwnRequest) {
    const QUrl to("http://app.test/next#own");
    struct Row {
        const char* name;
        bool mainFrame;
        std::function<void(TRequestRecords&)> meanwhile;
        // Whether the main frame's, then a frame's request to the address takes a hop, twice.
        std::vector<bool> taken;
    } rows[] = {
        {"the main frame's", true, [](TRequestRecords&) {}, {true, false, false, false}},
        {"a frame's", false, [](TRequestRecords&) {}, {false, true, false, false}},
        {"the main frame's, then its next navigation",
         true,
         [](TRequestRecords& r) { r.mainFrameNavigation(); },
         {false, false, false, false}},
        {"a frame's, then the main frame's next navigation",
         false,
         [](TRequestRecords& r) { r.mainFrameNavigation(); },
         {false, true, false, false}},
        {"a frame's, sent on by the interceptor too",
         false,
         [&](TRequestRecords& r) {
             r.redirected(to);
             EXPECT_TRUE(r.cameBack(to, false));
         },
         {false, false, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TRequestRecords records;
        records.hopLetGo(to, row.mainFrame);
        row.meanwhile(records);
        std::vector<bool> taken;
        for (int round = 0; round < 2; ++round)
            for (const bool mainFrame : {true, false})
                taken.push_back(records.takeHop(to, mainFrame));
        EXPECT_EQ(taken, row.taken);
    }
}

// The page's frames' records are never forgotten while the page lives; alike ones are kept once,
// with the earliest end of a ticket's life.
TEST(RequestRecords, ThePagesFramesAreKeptOnceEach) {
    TRequestRecords records;
    for (int i = 0; i < 100; ++i)
        records.mark(QUrl("http://app.test/a"), carried("app-0"));
    TRequestRecord ended = carried("app-0");
    ended.ticketEnds = QDeadlineTimer(0);
    records.mark(QUrl("http://app.test/b"), ended);
    records.frameRequest(carried("app-0"));
    bool hop = false;
    const auto all = records.forFrameRedirect(QUrl("http://x.test/#own"), hop);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all.front().ticketEnds.hasExpired());
}

// A mark goes in front of the page's own fragment, which the document gets back, and replaces a
// mark already there.
TEST(RequestRecords, AMarkKeepsThePagesFragment) {
    const QString mark = "0123abc-7";
    struct Row {
        const char* name;
        QUrl url;
        QString fragment;
    } rows[] = {
        {"no fragment", QUrl("http://app.test/a"), "webdesk-request=0123abc-7"},
        {"the page's own", QUrl("http://app.test/a#top;x=1"), "webdesk-request=0123abc-7;top;x=1"},
        {"a mark the page gave it", QUrl("http://app.test/a#webdesk-request=99-1"),
         "webdesk-request=0123abc-7"},
        {"a mark before the page's own", QUrl("http://app.test/a#webdesk-request=99-1;top"),
         "webdesk-request=0123abc-7;top"},
    };
    for (const Row& row : rows) {
        const QUrl marked = TRequestRecords::withMark(row.url, mark);
        EXPECT_EQ(marked.fragment(), row.fragment) << row.name;
        EXPECT_EQ(TRequestRecords::markOf(marked), mark) << row.name;
        EXPECT_EQ(marked.adjusted(QUrl::RemoveFragment), row.url.adjusted(QUrl::RemoveFragment));
    }
}

// A mark that a page gives a request of its own (it read it from its frame's address or timing
// entry) names no request any more: a hop that names it is checked against every record of the
// page's frames, as one that names none.
TEST(RequestRecords, AMarkAPageGaveARequestNamesNothing) {
    TRequestRecords records;
    const QUrl first = records.mark(QUrl("http://app.test/a"), carried("app-0"));
    records.mark(QUrl("http://app.test/b"), carried("app-1"));
    QUrl replayed("http://other.test/start/x");
    replayed.setFragment(first.fragment());
    records.namedByPage(replayed);
    QUrl hop("http://app.test/c");
    hop.setFragment(first.fragment());
    bool isHop = false;
    EXPECT_EQ(records.forFrameRedirect(hop, isHop).size(), 2u);
    EXPECT_TRUE(isHop);
    EXPECT_FALSE(records.marked(hop));
}

} // namespace
