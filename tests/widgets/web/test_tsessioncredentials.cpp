// What the web screen's requests carry to the trusted applications, decided without a browser:
// the credentials of each kind of request, the redirects that may take them along, the bodies of
// the form posts that the screen sends itself, and the tickets with their registration.
#include "tsessioncredentials.h"

#include "trandomgen.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// portal.test and secure.test are ticket hosts, plain.test is not. secure.test is listed with
// TLS only. base.test gives its application, with a start address of its own, a session id of its
// own.
const QString kApplications = "<applications>"
                              "<profile><start>"
                              "<urls>http://portal.test/start/</urls>"
                              "<urls>https://secure.test/app/</urls>"
                              "<urls>http://plain.test/start/</urls>"
                              "<urls>http://portal.test/both/</urls>"
                              "</start><basis>"
                              "<urls>http://portal.test/base/</urls>"
                              "<urls>http://plain.test/base/</urls>"
                              "<urls>http://portal.test/both/</urls>"
                              "</basis></profile>"
                              "<profile><start><urls>http://base.test/start/</urls></start>"
                              "<basis><urls>http://base.test/app/</urls></basis>"
                              "<sessionid><urls>app-7</urls></sessionid></profile>"
                              "</applications>";

// Gives every test a credentials object of its own with the same start: the applications listed in
// kApplications, portal.test and secure.test as ticket hosts, and user u1 logged on with session
// s1. A test that needs other hosts, another user or an empty application list changes the object
// itself, and the change ends with that test.
class SessionCredentials : public ::testing::Test {
protected:
    void SetUp() override {
        QDomDocument document;
        // Fails SetUp on a list that does not parse, and GoogleTest then leaves out the test body.
        // Otherwise the tests would run with no application listed, and every row that expects
        // false would pass for the wrong reason.
        ASSERT_TRUE(document.setContent(kApplications));
        credentials.trusted().read(document.documentElement());
        // The blanks around portal.test and the empty entry are part of the check. The first must
        // still match portal.test, and the second must match nothing: plain.test stays without a
        // ticket in the rows below.
        credentials.setTicketHosts({" portal.test ", "", "secure.test"});
        // The user id comes first, then the session id. Both are strings, so swapped arguments
        // would compile.
        credentials.setUser("u1", "s1");
    }

    // GoogleTest builds a new fixture for each test, so hosts, users or session ids that one test
    // sets cannot reach the next.
    TSessionCredentials credentials;
};

// A ticket is 48 hex digits, which write 24 bytes. The anchors make contains() below match the
// whole ticket instead of some part of it.
const QRegularExpression ticketForm("^[0-9A-F]{48}$");

TEST_F(SessionCredentials, WhatARequestIsEntitledTo) {
    // The rows are filled by position, and five bools in a row are easily swapped: first how the
    // request is sent (post), then the four answers expected for it.
    struct Row {
        const char* name;
        const char* url;
        bool post;
        // Needs three things together: a GET, a base address and guirequest=1 in the query, in any
        // letter case. The same query on a POST, at an address outside the base addresses, or at
        // one that climbs out of them by ..%2F gives false.
        bool signing;
        // A POST to a start address gets this flag instead of headers: session and ticket are both
        // false in its row, even in a ticket host, because the session fields go into the body
        // that formPost builds.
        bool postToStart;
        // Goes with a GET to a start address, whether or not its host is a ticket host:
        // plain.test/start/p gets the session and no ticket. Scheme and port must be the listed
        // ones, so secure.test over plain http gets nothing, while an explicit :443 over https
        // counts as the default port.
        bool session;
        // Needs a ticket host and a listed address: a start address for a GET, a base address for
        // GET or POST. A signing GET at a base address goes without a ticket, but at /both/, which
        // is a start address too, it has signing, session and ticket together.
        bool ticket;
    } rows[] = {
        {"start GET in a ticket host", "http://portal.test/start/p", false, false, false, true,
         true},
        {"start GET in other letter case", "http://PORTAL.test/START/p", false, false, false, true,
         true},
        {"start POST", "http://portal.test/start/p", true, false, true, false, false},
        {"start GET outside the ticket hosts", "http://plain.test/start/p", false, false, false,
         true, false},
        {"start GET over TLS", "https://secure.test/app/p", false, false, false, true, true},
        {"TLS start address over plain http", "http://secure.test/app/p", false, false, false,
         false, false},
        {"TLS start address POST over plain http", "http://secure.test/app/p", true, false, false,
         false, false},
        {"start address of another scheme", "ftp://portal.test/start/p", false, false, false, false,
         false},
        {"base GET in a ticket host", "http://portal.test/base/p", false, false, false, false,
         true},
        {"base POST in a ticket host", "http://portal.test/base/p", true, false, false, false,
         true},
        {"base GET outside the ticket hosts", "http://plain.test/base/p", false, false, false,
         false, false},
        {"base POST outside the ticket hosts", "http://plain.test/base/p", true, false, false,
         false, false},
        {"signing request at a base address", "http://portal.test/base/p?GuiRequest=1", false, true,
         false, false, false},
        {"signing request in the address of a post", "http://portal.test/base/p?guirequest=1", true,
         false, false, false, true},
        {"signing request outside the base addresses", "http://portal.test/other/?guirequest=1",
         false, false, false, false, false},
        {"start and base address asking for a signature", "http://portal.test/both/?guirequest=1",
         false, true, false, true, true},
        {"other GET on a trusted host", "http://portal.test/other/", false, false, false, false,
         false},
        {"other POST on a trusted host", "http://portal.test/other/", true, false, false, false,
         false},
        {"untrusted host that names a ticket host", "http://evil.test/portal.test/start/", false,
         false, false, false, false},
        {"base GET outside the ticket hosts naming one in its query",
         "http://plain.test/base/p?x=portal.test", false, false, false, false, false},
        {"base GET outside the ticket hosts naming one in its path",
         "http://plain.test/base/portal.test/p", false, false, false, false, false},
        {"start GET outside the ticket hosts naming one as its user",
         "http://portal.test@plain.test/start/p", false, false, false, true, false},
        {"start GET outside the ticket hosts naming one in its fragment",
         "http://plain.test/start/p#portal.test", false, false, false, true, false},
        {"start GET naming the scheme's default port", "https://secure.test:443/app/p", false,
         false, false, true, true},
        {"start GET climbing out by encoded slashes", "http://portal.test/start/..%2F..%2Fother",
         false, false, false, false, false},
        {"signing request climbing out by an encoded slash",
         "http://portal.test/base/..%2Fother?guirequest=1", false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TSessionCredentials::Request r = credentials.request(QUrl(row.url), row.post);
        EXPECT_EQ(r.signing, row.signing);
        EXPECT_EQ(r.postToStart, row.postToStart);
        EXPECT_EQ(r.session, row.session);
        EXPECT_EQ(r.ticket, row.ticket);
        // Session headers alone already draw a ticket: plain.test/start/p has session true and
        // ticket false, and drawsTicket() is true. A POST to a start address has neither flag, so
        // it draws none here.
        EXPECT_EQ(r.drawsTicket(), row.session || row.ticket);
    }
    // The ticket hosts are compared without letter case.
    credentials.setTicketHosts({"PORTAL.Test"});
    // setTicketHosts replaces the earlier list instead of adding to it, so the match rests on the
    // capitalised name alone and not on the portal.test given in SetUp.
    EXPECT_TRUE(credentials.request(QUrl("http://portal.test/base/p"), false).ticket);
}

// A ticket host is a whole host name. The address names its host as the web engine contacts it
// (a Unicode name in its ASCII form); a configured name counts in each form that the engine
// writes for it, and a name written otherwise names another host, maybe of another owner.
TEST_F(SessionCredentials, TicketHostsAreWholeHostNames) {
    // Each row pairs one configured name with one address. The match is not symmetric:
    // straße.localhost configured covers both strasse.localhost and xn--strae-oqa.localhost, while
    // strasse.localhost configured does not cover xn--strae-oqa.localhost. Rows for both
    // directions are needed to hold that.
    struct Row {
        const char* name;
        const char* configured;
        const char* url;
        bool ticket;
    } rows[] = {
        {"the same name", "portal.test", "http://portal.test/base/", true},
        {"another letter case", "PORTAL.Test", "http://portal.TEST/base/", true},
        {"the tail of the address's host", "ortal.test", "http://portal.test/base/", false},
        {"a name under it", "portal.test", "http://www.portal.test/base/", false},
        {"a longer name beginning with it", "portal.test", "http://portal.test.evil/base/", false},
        {"Unicode, the address in Unicode", "bücher.example", "http://bücher.example/", true},
        {"Unicode, the address in ASCII", "bücher.example", "http://xn--bcher-kva.example/", true},
        {"Unicode in upper case", "BÜCHER.example", "http://bücher.example/", true},
        {"ASCII, the address in Unicode", "xn--bcher-kva.example", "http://BÜCHER.example/", true},
        {"ASCII, the address in Unicode that the address shows as Unicode", "xn--bcher-kva.de",
         "http://bücher.de/", true},
        {"a Unicode name near it", "bucher.example", "http://bücher.example/", false},
        // A Unicode name that a page writes the engine maps as the transitional rules do; one
        // that the screen loads goes in its nontransitional form.
        {"ß, as a page's name reaches the engine", "straße.localhost", "http://strasse.localhost/",
         true},
        {"ß, as the screen's loads write it", "straße.localhost", "http://xn--strae-oqa.localhost/",
         true},
        {"ß, the address in Unicode", "straße.localhost", "http://straße.localhost/", true},
        {"ẞ in upper case", "STRAẞE.example", "http://strasse.example/", true},
        {"ss, the address with ß", "strasse.localhost", "http://xn--strae-oqa.localhost/", false},
        {"ss, the address with ß in Unicode", "strasse.localhost", "http://straße.localhost/",
         false},
        {"ß in its ASCII form, the address with ss", "xn--strae-oqa.localhost",
         "http://strasse.localhost/", false},
        {"ß in its ASCII form, the address the same", "xn--strae-oqa.localhost",
         "http://xn--strae-oqa.localhost/", true},
        {"final ς, its nontransitional form", "σοφος.localhost", "http://xn--0xaajbq.localhost/",
         true},
        {"final ς, its transitional form", "σοφος.localhost", "http://xn--0xaakcn.localhost/",
         true},
        {"final ς, the address in Unicode with σ", "ας.example", "http://ασ.example/", true},
        {"σ, the address with final ς", "σοφοσ.localhost", "http://xn--0xaajbq.localhost/", false},
        {"σ, the address with σ", "σοφοσ.localhost", "http://xn--0xaakcn.localhost/", true},
        {"final ς in its ASCII form, the address with σ", "xn--0xaajbq.localhost",
         "http://xn--0xaakcn.localhost/", false},
        {"a joiner, the address without it", "a\u200Db.example", "http://ab.example/", true},
        {"no joiner, the address with one", "ab.example", "http://xn--ab-m1t.example/", false},
        {"an address", "127.0.0.1", "http://127.0.0.1:8080/", true},
        {"an IPv6 address", "::1", "http://[::1]:8080/", true},
        {"an IPv6 address in brackets", "[::1]", "http://[::1]:8080/", true},
        {"an IPv6 address in another spelling", "0:0:0:0:0:0:0:1", "http://[::1]/", true},
        {"an IPv6 address, the address another", "::1", "http://127.0.0.1:8080/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A list of one name replaces the one before, so no row can match by the name of an
        // earlier row. The literals hold UTF-8 bytes and are converted explicitly here and for the
        // address.
        credentials.setTicketHosts({QString::fromUtf8(row.configured)});
        EXPECT_EQ(credentials.isTicketHost(QUrl(QString::fromUtf8(row.url))), row.ticket);
    }
}

// Empties the application list and leaves the user, the session and the ticket hosts as they were,
// so portal.test is still a ticket host while all the answers must be no.
TEST_F(SessionCredentials, NothingWhileNoApplicationIsTrusted) {
    credentials.trusted().clear();
    // Both methods are asked because they lead to different flags: with the list in place this
    // start address would give a GET session and ticket, and a POST postToStart.
    for (const bool post : {false, true}) {
        const auto r = credentials.request(QUrl("http://portal.test/start/?guirequest=1"), post);
        EXPECT_FALSE(r.signing || r.postToStart || r.session || r.ticket) << post;
    }
    EXPECT_FALSE(credentials.postsForm(QUrl("http://portal.test/start/"), "post"));
    // The same form to the same address is posted by the screen in FormPostsAndTheirBodies, so the
    // empty list is what makes the difference here.
    EXPECT_FALSE(credentials
                     .formPost(QUrl("http://portal.test/start/"), "post",
                               "application/x-www-form-urlencoded", "a=1", {})
                     .post);
    // Uses /both/ and not /start/, because a form's body asks for a signature at base addresses
    // only. At /start/ the answer would be false even with the list in place.
    EXPECT_FALSE(
        credentials.sentFormSigns(QUrl("http://portal.test/both/"), "post", "guirequest=1"));
}

// Covers the three ways a line can break, one per value: \n in the user id, \r\n in the session id
// and \r in the ticket. A break that reached a header value would let the rest of the value stand
// as a header of its own.
TEST_F(SessionCredentials, HeadersStopAtTheFirstLineBreak) {
    credentials.setUser("u1\nX-Injected: 1", "s1\r\nX-Injected: 2");
    // A start GET in a ticket host is the kind of request that carries all three headers, so one
    // call shows each value being cut.
    const auto start = credentials.request(QUrl("http://portal.test/start/"), false);
    using Headers = TSessionCredentials::Headers;
    // The lists are compared in order: session id, user id, ticket. All that follows the break is
    // dropped, not just the break itself: "T\rX" becomes "T", not "TX".
    EXPECT_EQ(credentials.headers(start, "T\rX"), (Headers{{"X-Veskor-Sessionid", "s1"},
                                                           {"X-Veskor-Userid", "u1"},
                                                           {"X-Veskor-Ticket", "T"}}));
    // A base address carries the ticket without the session headers, so the user and session set
    // above must not show up in its list.
    const auto base = credentials.request(QUrl("http://portal.test/base/"), false);
    EXPECT_EQ(credentials.headers(base, "T"), (Headers{{"X-Veskor-Ticket", "T"}}));
    // A default-made Request has no flag set. The headers follow the flags, so a ticket handed in
    // with it is not sent.
    EXPECT_TRUE(credentials.headers({}, "T").isEmpty());
}

// Each request is decided for a session of its own: an application's own session id for the
// addresses of its host and port, the logon's for all others, whatever was decided before.
TEST_F(SessionCredentials, EachRequestIsDecidedForItsOwnSession) {
    credentials.setServer("portal.test", 443, 1);
    // The rows alternate between base.test and portal.test and run on one object. An id kept from
    // the row before would therefore show as a wrong session in the next one.
    struct Row {
        const char* name;
        const char* url;
        const char* sessionid;
    } rows[] = {
        {"application's base address", "http://base.test/app/x", "app-7"},
        {"logon's start page after it", "http://portal.test/start/", "s1"},
        {"application's start address", "http://base.test/start/", "app-7"},
        {"logon's base address after it", "http://portal.test/base/", "s1"},
        {"application's start address again", "http://base.test/start/", "app-7"},
        {"logon's start page once more", "http://portal.test/start/", "s1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = credentials.request(QUrl(row.url), false);
        EXPECT_EQ(r.sessionid, row.sessionid);
        // The ticket must belong to the session that the request carries, so its target takes the
        // id from the request's decision: app-7 for base.test, s1 for portal.test. The user stays
        // u1 for both, as an application has a session id of its own but no user of its own.
        EXPECT_EQ(credentials.ticketTarget(r).sessionid, row.sessionid);
        EXPECT_EQ(credentials.ticketTarget(r).userid, "u1");
        // Only start addresses carry the session header. base.test is no ticket host in this test,
        // so its base address row has an empty header list, on which first() must not be called.
        if (r.session) {
            // The session id is the first header in the list, and second is its value. Another
            // order of the headers would make this compare the wrong one.
            EXPECT_EQ(credentials.headers(r, "T").first().second, row.sessionid);
        }
        // A request decided for app-7 must not change the logon's own id, from which the requests
        // to all other hosts take theirs.
        EXPECT_EQ(credentials.sessionid(), "s1");
    }
    // A signing request is the session's of the page that asked.
    credentials.request(QUrl("http://base.test/app/?guirequest=1"), false);
    // The call before this is made for its side effect and its result is dropped: when request()
    // finds a signing request, it also keeps the session it was decided for, and
    // signingSessionid() gives that back.
    EXPECT_EQ(credentials.signingSessionid(), "app-7");
    credentials.request(QUrl("http://portal.test/base/?guirequest=1"), false);
    // The later signing request takes the place of the earlier one, so the id must be read before
    // another signing request is decided.
    EXPECT_EQ(credentials.signingSessionid(), "s1");
    // A form that asks in its body sets the signing session in the same way. It was s1 just
    // before, so the app-7 expected next can come from this call alone.
    EXPECT_TRUE(credentials.sentFormSigns(QUrl("http://base.test/app/"), "post", "guirequest=1"));
    EXPECT_EQ(credentials.signingSessionid(), "app-7");

    // A new session id for the same user counts from the next request on, without the application
    // list being read again.
    credentials.setUser("u1", "s2");
    EXPECT_EQ(credentials.request(QUrl("http://portal.test/start/"), false).sessionid, "s2");
    // After the logoff no request is anybody's, not even an application's.
    credentials.clearUser();
    EXPECT_TRUE(credentials.sessionid().isEmpty());
    EXPECT_TRUE(credentials.userid().isEmpty());
    // The id app-7 comes from the application list and not from setUser, so clearing the logon's
    // ids alone would still leave it. The decision itself has to see that nobody is logged on.
    EXPECT_TRUE(credentials.request(QUrl("http://base.test/app/x"), false).sessionid.isEmpty());
}

TEST_F(SessionCredentials, RedirectsKeepTheCredentialsWithTheirApplications) {
    // Adds base.test, which SetUp leaves out. Without it the rows with tickets for base.test would
    // be refused for the host, and the check of whose session the ticket belongs to would not be
    // reached.
    credentials.setTicketHosts({"portal.test", "secure.test", "base.test"});
    // What was carried decides where the redirect may go. Session headers need a start address, a
    // ticket needs a start or base address in a ticket host, and a request that carried both must
    // meet both rules. In addition the target must belong to the session the record was decided
    // for. Rows that give no sessions get s1 from the default.
    struct Row {
        const char* name;
        const char* url;
        // Both this and ticket tell what the first request had already sent, not what the new
        // address would be entitled to.
        bool session;
        bool ticket;
        bool allowed;
        // The sessions that what was carried was decided for.
        QStringList sessions = {"s1"};
    } rows[] = {
        {"nothing carried, anywhere", "http://evil.test/", false, false, true},
        {"session to a start address", "http://plain.test/start/x", true, false, true},
        {"session to a base address", "http://portal.test/base/", true, false, false},
        {"session to another host", "http://evil.test/start/", true, false, false},
        {"session to another port", "http://portal.test:8080/start/", true, false, false},
        {"session of a TLS start address to plain http", "http://secure.test/app/", true, false,
         false},
        {"session and ticket to a start address in a ticket host", "http://portal.test/start/y",
         true, true, true},
        {"session and ticket to a start address outside them", "http://plain.test/start/", true,
         true, false},
        {"ticket to a base address in a ticket host", "http://portal.test/base/y", false, true,
         true},
        {"ticket to a start address in a ticket host", "http://portal.test/start/", false, true,
         true},
        {"ticket to a base address outside them", "http://plain.test/base/", false, true, false},
        {"ticket to a base address outside them naming one in its query",
         "http://plain.test/base/?h=portal.test", false, true, false},
        {"ticket to a base address outside them naming one in its path",
         "http://plain.test/base/portal.test/", false, true, false},
        {"ticket to an untrusted address of a ticket host", "http://portal.test/other/", false,
         true, false},
        {"ticket to a base address naming the default port", "http://portal.test:80/base/y", false,
         true, true},
        {"session to a start address climbing out by an encoded slash",
         "http://portal.test/start/..%2Fother", true, false, false},
        // An application with a session of its own and the logon's applications.
        {"ticket of an application's session to its other base address",
         "http://base.test/app/y",
         false,
         true,
         true,
         {"app-7"}},
        {"session and ticket of an application's session to its start address",
         "http://base.test/start/",
         true,
         true,
         true,
         {"app-7"}},
        {"ticket of the logon's session to an application with its own", "http://base.test/app/",
         false, true, false},
        {"session of the logon's to the start address of an application with its own",
         "http://base.test/start/", true, false, false},
        {"ticket of an application's session to a base address of the logon's",
         "http://portal.test/base/",
         false,
         true,
         false,
         {"app-7"}},
        {"session and ticket of an application's session to the logon's start page",
         "http://portal.test/start/",
         true,
         true,
         false,
         {"app-7"}},
        {"session of an application's to a start page outside the ticket hosts",
         "http://plain.test/start/",
         true,
         false,
         false,
         {"app-7"}},
        {"frames' tickets of two sessions",
         "http://portal.test/base/",
         false,
         true,
         false,
         {"s1", "app-7"}},
        {"nothing carried, into an application", "http://base.test/app/", false, false, true, {}},
    };
    for (const Row& row : rows) {
        // One record per session, all with the row's two flags. With s1 and app-7 the base address
        // at portal.test suits the first record and not the second, and one that does not suit is
        // enough to refuse. An empty list of sessions gives no records, and then nothing bars the
        // redirect.
        std::vector<TRequestRecord> records;
        for (const QString& sessionid : row.sessions)
            records.push_back({1, sessionid, row.session, row.ticket, QDeadlineTimer(60000)});
        // The records' logon and the one passed here are both 1, and the tickets have 60 seconds
        // left, so address and session alone decide these rows.
        EXPECT_EQ(credentials.redirectAllowed(QUrl(row.url), records, 1), row.allowed) << row.name;
    }
}

// A redirect checked against what its own request carried: in the logon it was decided in, and
// within its ticket's life; a record that carried nothing is no bar.
TEST_F(SessionCredentials, RedirectsGoOnlyInTheirLogonAndTicketLife) {
    credentials.setTicketHosts({"portal.test"});
    // This address may take s1's session headers and its ticket, so a refusal below comes from the
    // logon or the ticket's life and not from the address.
    const QUrl within("http://portal.test/start/y");
    // The members are logon, session id, session headers carried, ticket carried and end of the
    // ticket's life. Logon 2 is the one the checks below pass in.
    const TRequestRecord fresh{2, "s1", true, true, QDeadlineTimer(60000)};
    // The check after the loop picks the row with the expired ticket by its index, rows[3], so a
    // row put in before it changes what that check tests.
    struct Row {
        const char* name;
        // The logon must be equal, not merely recent: 1 and 3 are both refused against 2. The
        // timer counts only if a ticket was carried, so the row with session headers alone passes
        // with an expired one, and the refusal of logon 3, which carried no ticket, is not due to
        // its timer.
        TRequestRecord record;
        bool allowed;
    } rows[] = {
        {"its own logon, a fresh ticket", fresh, true},
        {"an earlier logon", {1, "s1", true, true, QDeadlineTimer(60000)}, false},
        {"a later logon", {3, "s1", true, false, QDeadlineTimer()}, false},
        {"a ticket past its life", {2, "s1", false, true, QDeadlineTimer(0)}, false},
        {"session headers only, whatever the ticket's timer",
         {2, "s1", true, false, QDeadlineTimer(0)},
         true},
        {"nothing carried, of an earlier logon", {1, "s1", false, false, QDeadlineTimer(0)}, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(credentials.redirectAllowed(within, {row.record}, 2), row.allowed) << row.name;
    // One record that may not go stops the redirect of a hop that names no request.
    EXPECT_FALSE(credentials.redirectAllowed(within, {fresh, rows[3].record}, 2));
}

// Only a post to a start address is the screen's, which puts the session fields into its body;
// every other form goes as the page sends it, one to an address that carries a ticket held for it
// like any other navigation.
TEST_F(SessionCredentials, WhichFormsTheScreenPosts) {
    struct Row {
        const char* name;
        const char* action;
        const char* method;
        // One expected value for postsForm and for formPost, with either encoding. The two must
        // agree on address and method, or a form could be held back from the page and then not be
        // posted by the screen.
        bool posts;
    } rows[] = {
        {"post to a start address", "http://portal.test/start/f", "post", true},
        {"POST in capitals", "http://portal.test/start/f", "POST", true},
        {"post to an application's start address", "http://base.test/start/f", "post", true},
        {"get to a start address", "http://portal.test/start/f", "get", false},
        {"get to a base address", "http://portal.test/base/f", "GET", false},
        {"post to a base address", "http://portal.test/base/f", "post", false},
        {"post to a base address outside the ticket hosts", "http://base.test/app/f", "post",
         false},
        {"dialog form", "http://portal.test/start/f", "dialog", false},
        {"post to a TLS start address over plain http", "http://secure.test/app/f", "post", false},
        {"post elsewhere", "http://evil.test/start/f", "post", false},
    };
    credentials.setUser("u1", "s1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Decides from address and method alone. It sees neither encoding nor fields, so true does
        // not yet mean that formPost will post the form: a text/plain form, or one with its own
        // pxuserid field, is still left to the page.
        EXPECT_EQ(credentials.postsForm(QUrl(row.action), row.method), row.posts);
        // The body a=1 and the empty list of parts name no session field, so nothing but the
        // address and the method can decide the result.
        for (const char* enctype : {"application/x-www-form-urlencoded", "multipart/form-data"})
            EXPECT_EQ(credentials.formPost(QUrl(row.action), row.method, enctype, "a=1", {}).post,
                      row.posts)
                << enctype;
    }
}

TEST_F(SessionCredentials, FormPostsAndTheirBodies) {
    const QString urlencoded = "application/x-www-form-urlencoded";
    // Each row gives a form as the page would send it and the bytes that the screen would send in
    // its place. Where post is false, sent is empty and the form stays with the page.
    struct Row {
        const char* name;
        const char* action;
        const char* method;
        QString enctype;
        // A field named pxsessionid or pxuserid leaves the form to the page. Names are compared
        // without letter case, after repeated decoding, and with a trailing blank or [] set aside:
        // pxsession%2569d decodes to pxsession%69d and then to pxsessionid. The whole name counts,
        // so mypxsessionid and pxuserid2 do not stop the post.
        const char* body;
        bool post;
        // Needs guirequest=1 in the body, a base address, and a form that the screen posts. That
        // leaves /both/; at a base address alone the screen does not post, so the flag is false
        // there although the page's own form would ask for a signature.
        bool signing;
        // The page's body stays as it is, and the two session fields follow it. The joining & is
        // put in only after a body that has something in it, so the empty form starts directly
        // with pxsessionid.
        QByteArray sent;
    } rows[] = {
        {"post to an application's start address", "http://base.test/start/", "post", urlencoded,
         "a=1", true, false, "a=1&pxsessionid=app-7&pxuserid=u%261"},
        {"post to a start address", "http://portal.test/start/", "post", urlencoded, "a=1", true,
         false, "a=1&pxsessionid=s%201&pxuserid=u%261"},
        {"empty form", "http://portal.test/start/", "POST", "Application/X-WWW-Form-Urlencoded", "",
         true, false, "pxsessionid=s%201&pxuserid=u%261"},
        {"signing request to a start and base address", "http://portal.test/both/", "post",
         urlencoded, "GuiRequest=1", true, true, "GuiRequest=1&pxsessionid=s%201&pxuserid=u%261"},
        {"signing request to a base address only", "http://portal.test/base/", "post", urlencoded,
         "guirequest=1", false, false, ""},
        {"body that names a session already", "http://portal.test/start/", "post", urlencoded,
         "a=1&PXSessionid=mine", false, false, ""},
        {"body with a user id of its own", "http://portal.test/start/", "post", urlencoded,
         "a=1&pxuserid=mine", false, false, ""},
        {"own user id percent-encoded", "http://portal.test/start/", "post", urlencoded,
         "a=1&%70xuserid=mine", false, false, ""},
        {"own session id encoded twice", "http://portal.test/start/", "post", urlencoded,
         "pxsession%2569d=mine&a=1", false, false, ""},
        {"own user id as an array", "http://portal.test/start/", "post", urlencoded,
         "PXUSERID%5B%5D=mine", false, false, ""},
        {"own user id with a blank", "http://portal.test/start/", "post", urlencoded,
         "pxuserid+=mine", false, false, ""},
        {"field that only contains the name", "http://portal.test/start/", "post", urlencoded,
         "mypxsessionid=1&pxuserid2=2", true, false,
         "mypxsessionid=1&pxuserid2=2&pxsessionid=s%201&pxuserid=u%261"},
        {"text/plain form", "http://portal.test/start/", "post", "text/plain", "a=1", false, false,
         ""},
        {"get form outside the ticket hosts", "http://plain.test/start/", "get", urlencoded, "a=1",
         false, false, ""},
        {"post elsewhere", "http://evil.test/start/", "post", urlencoded, "a=1", false, false, ""},
    };
    // These ids contain characters that mean something in a URL-encoded body. Sent as it is, the &
    // in u&1 would end the field after u; the expected bytes have u%261, and s%201 for the blank.
    credentials.setUser("u&1", "s 1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto post =
            credentials.formPost(QUrl(row.action), row.method, row.enctype, row.body, {});
        EXPECT_EQ(post.post, row.post);
        EXPECT_EQ(post.signing, row.signing);
        // A URL-encoded form is one piece, as no file contents have to go in between. A form that
        // is not posted has no pieces at all, not one empty piece.
        EXPECT_EQ(post.pieces, row.post ? QByteArrayList{row.sent} : QByteArrayList{});
        EXPECT_TRUE(post.fileSizes.isEmpty());
        // The type is sent in its usual lower-case spelling, also for the row whose enctype came
        // in mixed case, and without one when the form is not posted.
        EXPECT_EQ(post.contentType, row.post ? urlencoded.toLatin1() : QByteArray());
    }
    // A form that the page posts itself asks for a signature in its body, at a base address.
    EXPECT_TRUE(
        credentials.sentFormSigns(QUrl("http://portal.test/base/"), "post", "GUIREQUEST=1"));
    // A get form has no body to ask in: its fields become the query of the address, where
    // request() looks for guirequest.
    EXPECT_FALSE(
        credentials.sentFormSigns(QUrl("http://portal.test/base/"), "get", "guirequest=1"));
    // A start address that is not a base address as well does not sign, just as with the query of
    // a GET.
    EXPECT_FALSE(
        credentials.sentFormSigns(QUrl("http://portal.test/start/"), "post", "guirequest=1"));
    // Only the body counts for a form that is posted. The query of its action does not, which
    // agrees with request() giving signing false for a POST with guirequest in its address.
    EXPECT_FALSE(
        credentials.sentFormSigns(QUrl("http://portal.test/base/?guirequest=1"), "post", "a=1"));
}

TEST_F(SessionCredentials, MultipartFormGetsTheSessionFieldsAsParts) {
    // One plain field, one file with a quote and line breaks in its name and type, and one empty
    // file without a type. A filename is what makes a part a file, and its contents are not here,
    // just the size.
    const QVariantList parts{
        QVariantMap{{"name", "a"}, {"value", "1"}},
        QVariantMap{{"name", "upload"},
                    {"filename", "f\"1\r\n.txt"},
                    {"type", "text/plain\r\nX-Injected: 1"},
                    {"size", 9}},
        QVariantMap{{"name", "raw"}, {"filename", "r.bin"}, {"type", ""}, {"size", 0}},
    };
    const auto post = credentials.formPost(QUrl("http://portal.test/start/"), "post",
                                           "multipart/form-data", "a=1", parts);
    ASSERT_TRUE(post.post);
    // The boundary differs from post to post, so it is read back from the content type and the
    // expected body is built around it.
    const QByteArray prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(post.contentType.startsWith(prefix)) << post.contentType.toStdString();
    const QByteArray boundary = post.contentType.mid(prefix.size());
    EXPECT_TRUE(boundary.startsWith("----WebdeskFormBoundary"));
    // One size for each file, in the order of the parts; the plain field a adds none. The empty
    // file still has its entry, 0, because the sizes have to line up with the gaps between the
    // pieces.
    EXPECT_EQ(post.fileSizes, (QList<qint64>{9, 0}));
    // The pieces are the text around the files, so two files give three pieces, one more than
    // there are sizes. It is an ASSERT because the next lines index all three.
    ASSERT_EQ(post.pieces.size(), 3);
    // Joins the body in sending order: piece, file, piece, file, piece. The second file has 0
    // bytes, so pieces 1 and 2 meet directly. The explicit length 9 is needed because the contents
    // hold a zero byte, at which the constructor would otherwise stop after 4.
    const QByteArray body =
        post.pieces[0] + QByteArray("file\0body", 9) + post.pieces[1] + post.pieces[2];
    // Each part starts with this: the delimiter line and its header up to the name. The line break
    // before a delimiter belongs to the end of the part before it, so the first one has none.
    const QByteArray d = "--" + boundary + "\r\nContent-Disposition: form-data; name=";
    // In the file name the quote becomes %22 and the line break %0D%0A, so that neither can end
    // the header early. The type is cut at its line break, and an empty type becomes
    // application/octet-stream. The session fields come last, followed by the closing delimiter
    // with two more dashes.
    const QByteArray expected =
        d + "\"a\"\r\n\r\n1\r\n" + d +
        "\"upload\"; filename=\"f%221%0D%0A.txt\"\r\nContent-Type: text/plain\r\n\r\n" +
        QByteArray("file\0body", 9) + "\r\n" + d +
        "\"raw\"; filename=\"r.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n" + d +
        "\"pxsessionid\"\r\n\r\ns1\r\n" + d + "\"pxuserid\"\r\n\r\nu1\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(body, expected) << body.toStdString();
    // Each post draws a boundary of its own.
    const auto again = credentials.formPost(QUrl("http://portal.test/start/"), "post",
                                            "multipart/form-data", "a=1", parts);
    EXPECT_NE(again.contentType, post.contentType);
}

// A part of the page's own that names a session field leaves the form to the page, whatever
// its URL-encoded fields say.
TEST_F(SessionCredentials, OwnSessionPartsLeaveMultipartFormsToThePage) {
    // The names follow the rules of the URL-encoded fields: letter case, encoding once or twice
    // and a trailing [] do not hide a session field, and pxuserid2 is another name.
    struct Row {
        const char* name;
        bool post;
    } rows[] = {
        {"pxsessionid", false},  {"PXUSERID", false},   {"%70xuserid", false},
        {"pxuser%2569d", false}, {"pxuserid[]", false}, {"pxuserid2", true},
    };
    for (const Row& row : rows) {
        // The part in question comes second, after a harmless one, so looking at the first part
        // alone would not be enough.
        const QVariantList parts{QVariantMap{{"name", "a"}, {"value", "1"}},
                                 QVariantMap{{"name", row.name}, {"value", "mine"}}};
        // The URL-encoded text holds just a=1, so a refusal can come from the parts alone.
        EXPECT_EQ(credentials
                      .formPost(QUrl("http://portal.test/start/"), "post", "multipart/form-data",
                                "a=1", parts)
                      .post,
                  row.post)
            << row.name;
    }
}

// The largest form that the screen posts itself: 128 MiB of files, 8 MiB of text.
TEST_F(SessionCredentials, FormsLargerThanTheClientTakesAreRefused) {
    // The rows stand right at the limits, which are themselves still allowed. The files count
    // together: 134217723 + 5 is 134217728 and goes, with 6 in place of 5 it is one byte too many,
    // although neither file is too large by itself.
    struct Row {
        const char* name;
        QList<qint64> files;
        qsizetype text;
        bool tooLarge;
    } rows[] = {
        {"files of 128 MiB together", {134217728 - 5, 5}, 3, false},
        {"files one byte more", {134217728 - 5, 6}, 3, true},
        {"one file of 128 MiB and one byte", {134217729}, 3, true},
        {"text of 8 MiB", {}, 8388608, false},
        {"text one byte more", {}, 8388609, true},
    };
    for (const Row& row : rows) {
        QVariantList parts;
        // The size is just declared in the part, so the limit is tested without a file of that
        // size.
        for (const qint64 size : row.files)
            parts.append(QVariantMap{{"name", "f"}, {"filename", "f.bin"}, {"size", size}});
        // The two characters of "a=" count towards the length, so text - 2 more are added: for 3
        // the result is "a=x", for 8388608 it is exactly 8 MiB.
        const QString text = "a=" + QString(row.text - 2, QLatin1Char('x'));
        const auto post = credentials.formPost(QUrl("http://portal.test/start/"), "post",
                                               "multipart/form-data", text, parts);
        EXPECT_EQ(post.tooLarge, row.tooLarge) << row.name;
        // A form that is too large is not posted either. The separate flag is what tells it apart
        // from a form that is simply left to the page, where post is false as well.
        EXPECT_EQ(post.post, !row.tooLarge) << row.name;
        // As vectors: Qt's comparison of two empty lists of numbers hands memcmp no address.
        const auto files = row.tooLarge ? QList<qint64>{} : row.files;
        // A refused form gives no file sizes, so nothing of it is left that could be sent by
        // mistake.
        EXPECT_EQ(std::vector<qint64>(post.fileSizes.begin(), post.fileSizes.end()),
                  std::vector<qint64>(files.begin(), files.end()))
            << row.name;
    }
    // Only forms that the screen would post are its business.
    EXPECT_FALSE(credentials
                     .formPost(QUrl("http://evil.test/"), "post", "multipart/form-data", "a=1",
                               {QVariantMap{{"name", "f"}, {"filename", "f"}, {"size", 1e12}}})
                     .tooLarge);
}

// Stands in for the source of random bytes and fails as a system call does, with -1 and errno set.
// It leaves the buffer untouched, so a caller that ignored the result would make a ticket from
// whatever was there.
ssize_t failingSource(void*, std::size_t, unsigned int) {
    // EIO is a lasting error; EINTR would merely ask for the call to be made again.
    errno = EIO;
    return -1;
}

TEST_F(SessionCredentials, TicketsAreFreshUpperCaseHex) {
    QString first, second;
    // The result is 1 for a ticket and 0 for none, and the ticket itself comes back through the
    // argument. Without a first ticket the comparisons below would mean nothing, hence ASSERT.
    ASSERT_EQ(credentials.createTicket(first), 1);
    ASSERT_EQ(credentials.createTicket(second), 1);
    EXPECT_TRUE(first.contains(ticketForm)) << first.toStdString();
    EXPECT_TRUE(second.contains(ticketForm)) << second.toStdString();
    EXPECT_NE(first, second);

    // The source is shared by the whole program, so the previous one is kept to be put back. Left
    // in place, the failing one would break every later test that draws a ticket or a form
    // boundary from it.
    const RandomSource previous = setRandomSource(failingSource);
    // Starts with a value, to show that a failure clears it. A caller that overlooked the 0 would
    // otherwise go on with the ticket from before.
    QString ticket = "old";
    // EXPECT and not ASSERT: an ASSERT that failed would leave the test here, before the source is
    // put back.
    EXPECT_EQ(credentials.createTicket(ticket), 0);
    setRandomSource(previous);
    EXPECT_TRUE(ticket.isEmpty());
}

TEST_F(SessionCredentials, RegisterticketRequestBytes) {
    // The user id u<1& has to be escaped to stay text within its element. The ticket T shows that
    // the message takes any ticket as it is given, without checking its form.
    const std::string body =
        "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
        "<userid>u&lt;1&amp;</userid><sessionid>s1</sessionid><ticket>T</ticket></response>";
    // The message is compared byte for byte, header spelling included. Content-length counts the
    // body after escaping, where u<1& has grown from 4 characters to 11, so a length taken from
    // the plain values would cut the body short.
    EXPECT_EQ(TSessionCredentials::registerTicketMessage("u<1&", "s1", "T"),
              "POST registerticket HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
                  "\r\nContent-type: text/xml\r\n\r\n" + body);
}

// The request as a plain portal receives it; none is sent while no portal is set, and one that
// cannot be reached is no failure.
// The decision for a request as the engine sends it: an application listed with an IPv6 address
// and a port, and applications named in Unicode, reached by a page's link in the transitional
// form of their name. The session id is the application's own exactly for its host and port, in
// each form that the engine writes for its name.
TEST_F(SessionCredentials, RequestsAsTheEngineWritesTheirHost) {
    QDomDocument document;
    // The list is converted from UTF-8 first, because it names hosts in Unicode. The names in the
    // rows below reach the same entries in their ASCII forms.
    ASSERT_TRUE(document.setContent(QString::fromUtf8(
        "<applications>"
        "<profile><start><urls>http://[2001:db8::1]:8081/start/</urls></start>"
        "<basis><urls>http://[2001:db8::1]:8081/app/</urls></basis>"
        "<sessionid><urls>v6-app</urls></sessionid></profile>"
        "<profile><start><urls>http://straße.localhost:8080/start/</urls></start>"
        "<basis><urls>http://straße.localhost:8080/app/</urls></basis>"
        "<sessionid><urls>ss-app</urls></sessionid></profile>"
        "<profile><start><urls>http://σοφος.localhost/start/</urls>"
        "<urls>http://a\u200Db.localhost/start/</urls></start>"
        "<basis><urls>http://σοφος.localhost/app/</urls></basis>"
        "<sessionid><urls>sigma-app</urls></sessionid></profile>"
        "<profile><start><urls>http://strasse.example/start/</urls></start></profile>"
        "</applications>")));
    credentials.trusted().read(document.documentElement());
    // 2001:db8::1:8081 without brackets is an IPv6 address of its own, not port 8081 of
    // 2001:db8::1. It and 2001:db8::2 are ticket hosts but belong to no application, so their rows
    // are refused for the missing application and not for the host.
    credentials.setTicketHosts({"2001:db8::1", "2001:db8::2", "2001:db8::1:8081",
                                QString::fromUtf8("straße.localhost"),
                                QString::fromUtf8("σοφος.localhost"),
                                QString::fromUtf8("a\u200Db.localhost"), "strasse.example"});
    struct Row {
        const char* url;
        bool session;
        bool ticket;
        // An address that is entitled to nothing still answers with the logon's s1. An own id
        // holds for the host and port of the application's base address: the name with the joiner
        // is merely a start address in the sigma-app profile, and its requests go with s1.
        const char* sessionid;
    } rows[] = {
        {"http://[2001:db8::1]:8081/start/x", true, true, "v6-app"},
        {"http://[2001:db8::1]:8081/app/x", false, true, "v6-app"},
        {"http://[2001:db8::1:8081]/start/x", false, false, "s1"},
        {"http://[2001:db8::1:8081]/app/x", false, false, "s1"},
        {"http://[2001:db8::2]:8081/start/x", false, false, "s1"},
        {"http://[2001:db8::1]:8082/start/x", false, false, "s1"},
        // The screen's own load, and a page's link to the same name.
        {"http://xn--strae-oqa.localhost:8080/start/x", true, true, "ss-app"},
        {"http://strasse.localhost:8080/start/x", true, true, "ss-app"},
        {"http://strasse.localhost:8080/app/x", false, true, "ss-app"},
        {"http://strasse.localhost:8081/start/x", false, false, "s1"},
        {"http://xn--0xaajbq.localhost/start/x", true, true, "sigma-app"},
        {"http://xn--0xaakcn.localhost/start/x", true, true, "sigma-app"},
        {"http://xn--0xaakcn.localhost/app/x", false, true, "sigma-app"},
        {"http://xn--ab-m1t.localhost/start/x", true, true, "s1"},
        {"http://ab.localhost/start/x", true, true, "s1"},
        // A name listed in ASCII is not the Unicode name that looks like it.
        {"http://strasse.example/start/x", true, true, "s1"},
        {"http://xn--strae-oqa.example/start/x", false, false, "s1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const TSessionCredentials::Request r = credentials.request(QUrl(row.url), false);
        EXPECT_EQ(r.session, row.session);
        EXPECT_EQ(r.ticket, row.ticket);
        EXPECT_EQ(r.sessionid, row.sessionid);
        // Stays empty for a row without session and ticket, so such a request must send no header
        // at all, although it has a session id.
        TSessionCredentials::Headers expected;
        if (row.session)
            expected = {{"X-Veskor-Sessionid", row.sessionid}, {"X-Veskor-Userid", "u1"}};
        // Appended after the session headers because the list is compared in order, and because
        // the assignment above would throw away a ticket added before it.
        if (row.ticket)
            expected.append(qMakePair(QByteArray("X-Veskor-Ticket"), QByteArray("T")));
        EXPECT_EQ(credentials.headers(r, "T"), expected);
    }
}

// The targets whose tickets the requests may take: the logon's session and the applications'
// own, once a portal, a session and a trusted application are all there.
TEST_F(SessionCredentials, TicketTargetsOfALogon) {
    // Checks that every target names the portal, its port and the user, and gives back the session
    // ids in their order, so that the checks below need to compare just those.
    const auto sessions = [&] {
        QStringList ids;
        for (const TTicketPool::Target& t : credentials.ticketTargets()) {
            EXPECT_EQ(t.host, "portal.test");
            EXPECT_EQ(t.port, 443);
            EXPECT_EQ(t.userid, "u1");
            ids.append(QString::fromStdString(t.sessionid));
        }
        return ids;
    };
    // User, session and applications are there from SetUp, so the portal not yet set is the one
    // thing missing.
    EXPECT_EQ(sessions(), QStringList()) << "no portal";
    credentials.setServer("portal.test", 443, 1);
    // One target for each session, not for each address: the first profile has several addresses
    // and no id of its own, and they share s1. The logon's session comes first, then app-7.
    EXPECT_EQ(sessions(), (QStringList{"s1", "app-7"}));
    // A request to the application is decided for its session; the logon's stays first.
    const auto r = credentials.request(QUrl("http://base.test/app/x"), false);
    // A target is named even though this request gets no ticket, base.test being no ticket host
    // here; whether one is drawn is for drawsTicket() to tell.
    EXPECT_EQ(credentials.ticketTarget(r).sessionid, "app-7");
    EXPECT_EQ(sessions(), (QStringList{"s1", "app-7"}));
    // Without an application no request can take a ticket, so even the logon's own session has no
    // target left.
    credentials.trusted().clear();
    EXPECT_EQ(sessions(), QStringList()) << "no application trusted";
    QDomDocument document;
    ASSERT_TRUE(document.setContent(kApplications));
    // The applications are read in again before the logoff. Otherwise the last check would pass
    // because of the empty list and would say nothing about the missing session.
    credentials.trusted().read(document.documentElement());
    credentials.clearUser();
    EXPECT_EQ(sessions(), QStringList()) << "logged off";
}

} // namespace
