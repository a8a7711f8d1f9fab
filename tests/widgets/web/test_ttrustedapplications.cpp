// The portal's list of trusted applications: what is read from it and which addresses match.
#include "ttrustedapplications.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QUrl>

namespace {

// Tests, with GoogleTest, how a trusted application list in XML becomes tables of addresses and
// session ids, and how single addresses are matched against them. Each test passes XML through
// readFrom into a TTrustedApplications value of its own, so no test depends on another's state or
// order; several start from the constant kApplications. The table-driven tests then hand each
// row's address to match and compare the two flags and the session id. The checks inside readFrom
// are not fatal: XML that does not parse is reported, and the test goes on with whatever was read.
TTrustedApplications readFrom(const QString& xml) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(xml)) << xml.toStdString();
    TTrustedApplications trusted;
    // 1 is expected for lists that yield nothing as well, so it tells that the list was read, not
    // that something in it is trusted.
    EXPECT_EQ(trusted.read(document.documentElement()), 1);
    return trusted;
}

// Two profiles: a start address list with entries that name no application, and one with a
// base address and an application session id. Two addresses name their scheme's default port.
const QString kApplications = "<applications>"
                              "<profile><start>"
                              "<urls>http://localhost:8080/start/</urls>"
                              "<urls> http://localhost:8080/Start/ </urls>"
                              "<urls>not an address</urls><urls>/relative</urls>"
                              "<urls>http://localhost:8080</urls>"
                              "<urls>https://tls.example:443/app/</urls>"
                              "<urls>http://web.example:80/w/</urls>"
                              "</start></profile>"
                              "<profile><start><urls>https://portal.example:8443/a/b/../c</urls>"
                              "</start><basis><urls>http://base.example/b/</urls><urls>ftp:</urls>"
                              "</basis><sessionid><urls>app-7</urls></sessionid></profile>"
                              "</applications>";

TEST(TrustedApplications, ReadsAbsoluteAddressesByHostAndPort) {
    const TTrustedApplications trusted = readFrom(kApplications);
    const auto start = trusted.startPaths();
    // The entries keep the order of the list. Blanks around an address are trimmed, letter case is
    // kept, so "/start/" and "/Start/" are two entries, and an address without a path counts as
    // "/". "not an address" and "/relative" leave no trace.
    EXPECT_EQ(start.value("localhost:8080"), (QStringList{"/start/", "/Start/", "/"}));
    // Dot steps are resolved on reading: "/a/b/../c" becomes "/a/c". Port 8443 is not the default
    // of https, so it stays in the key.
    EXPECT_EQ(start.value("portal.example:8443"), QStringList{"/a/c"});
    // The list says "tls.example:443"; the default port of https is dropped from the key, as port
    // 80 is for http in the next check.
    EXPECT_EQ(start.value("tls.example"), QStringList{"/app/"});
    EXPECT_EQ(start.value("web.example"), QStringList{"/w/"});
    // QMap::value inserts nothing for a missing key, so the lookups above cannot raise this count.
    // The rejected entries made no key either, not even one with an empty list.
    EXPECT_EQ(start.size(), 4);
    // The whole map is compared, which also shows that "ftp:", an address without a host, added
    // nothing.
    EXPECT_EQ(trusted.basisPaths(), (QMap<QString, QStringList>{{"base.example", {"/b/"}}}));
}

TEST(TrustedApplications, NothingTrustedWithoutApplications) {
    // The third list does hold a valid address, but its start element stands directly under
    // applications instead of in a profile, so it does not count.
    for (const char* xml : {"<applications/>", "<applications><profile/></applications>",
                            "<applications><start><urls>http://a/</urls></start></applications>"}) {
        SCOPED_TRACE(xml);
        EXPECT_TRUE(readFrom(xml).isEmpty());
    }
    TTrustedApplications trusted = readFrom(kApplications);
    // Reading replaces what was read before, it does not add to it: a null node over a filled list
    // still returns 1 and leaves the list empty.
    EXPECT_EQ(trusted.read(QDomNode()), 1);
    EXPECT_TRUE(trusted.isEmpty());
    // This very address is in kApplications, so a match here would mean that the lookup still used
    // the earlier list, even with isEmpty true.
    EXPECT_FALSE(trusted.match(QUrl("http://localhost:8080/start/")).start);
}

// A path matches when it begins with a listed one, letter case ignored: "/a/C/%61" fits the listed
// "/a/c". What counts is where a server could end up: "/app/..%253B/admin" decodes to
// "/app/..%3B/admin", then to "/app/..;/admin", and without the parameters it is "/app/../admin",
// which is "/admin" and outside "/app/". "/app/.;/x" stays inside and "..a;" is an ordinary name,
// so both still match.
TEST(TrustedApplications, MatchByHostPortAndPathPrefix) {
    const TTrustedApplications trusted = readFrom(kApplications);
    struct Row {
        const char* url;
        bool start;
        bool basis;
        // A profile's session id goes with the host of its base address. portal.example stands in
        // the same profile as base.example, yet its rows expect no id; only base.example gives
        // "app-7".
        const char* applicationSession;
    } rows[] = {
        {"http://localhost:8080/start/page", true, false, ""},
        {"http://LOCALHOST:8080/START/x", true, false, ""},
        {"http://localhost:8080/", true, false, ""}, // "http://localhost:8080" trusts its host
        {"http://localhost/start/", false, false, ""},
        {"http://localhost:8081/start/", false, false, ""},
        {"ftp://localhost:8080/start/", false, false, ""},
        {"https://portal.example:8443/a/c/d", true, false, ""},
        {"https://portal.example:8443/a/x/../c", true, false, ""},
        // Listed with TLS: never over plain http.
        {"http://portal.example:8443/a/c", false, false, ""},
        {"http://base.example/b/sign?guirequest=1", false, true, "app-7"},
        // Another scheme is another application, also on the same host.
        {"https://base.example/b/", false, false, ""},
        {"http://base.example/other/", false, false, ""},
        // A default port is no port: the engine requests the address without it.
        {"https://tls.example/app/x", true, false, ""},
        {"https://tls.example:443/app/x", true, false, ""},
        {"https://tls.example:8443/app/x", false, false, ""},
        {"http://web.example/w/x", true, false, ""},
        {"http://web.example:8080/w/x", false, false, ""},
        // An encoded slash or backslash is no step of the listed path, nor a way out of it.
        {"https://portal.example:8443/a/c/..%2F..%2Fother", false, false, ""},
        {"https://portal.example:8443/a/c/..%5C..%5Cother", false, false, ""},
        {"https://portal.example:8443/a/c/%2E%2E/other", false, false, ""},
        {"http://base.example/b%2Fsign", false, false, ""},
        {"https://portal.example:8443/a/c/x%2Fy", true, false, ""},
        {"https://portal.example:8443/a/C/%61", true, false, ""},
        // Servers that decode a path twice, drop a step's ";" parameters or merge slashes.
        {"https://tls.example/app/..%252Fadmin", false, false, ""},
        {"https://tls.example/app/%252E%252E/admin", false, false, ""},
        {"https://tls.example/app/..%253B/admin", false, false, ""},
        {"https://tls.example/app/..;/admin", false, false, ""},
        {"https://tls.example/app/..;x=1/admin", false, false, ""},
        {"https://tls.example/app/x/%2F..%2F..%2Fadmin", false, false, ""},
        {"https://tls.example/app/x%25252525252525252541", false, false, ""}, // still encoded
        {"https://tls.example/app/a;b", true, false, ""},
        {"https://tls.example/app/.;/x", true, false, ""},
        {"https://tls.example/app/..a;/x", true, false, ""},
        {"https://tls.example/app/x%2541", true, false, ""},
        {"https://tls.example/app/x%252541", true, false, ""},
        {"https://tls.example/app/100%25", true, false, ""},
        {"https://tls.example/app//x", true, false, ""},
    };
    for (const Row& row : rows) {
        // The checks in the loop are not fatal, so all rows run, and the trace puts the failing
        // row's address into the message.
        SCOPED_TRACE(row.url);
        const TTrustedApplications::Match match = trusted.match(QUrl(row.url));
        EXPECT_EQ(match.start, row.start);
        EXPECT_EQ(match.basis, row.basis);
        // Qt treats a null and an empty QString as equal, so the rows with "" accept either for an
        // address without a session.
        EXPECT_EQ(match.applicationSession, QString(row.applicationSession));
    }
}

// An application is its scheme, host and port: one on plain http (port 80) and one with TLS
// (443) on the same host stay apart with their sessions, and a port named that is the scheme's
// default is the same application as none.
TEST(TrustedApplications, ApplicationsApartByScheme) {
    // one.example stands in two profiles with the same path, so only the scheme can tell their
    // session ids apart; a table keyed by host alone would mix them up. two.example names its
    // default port and three.example does not, and the rows ask for each in the opposite way.
    const TTrustedApplications trusted =
        readFrom("<applications>"
                 "<profile><basis><urls>http://one.example/app/</urls></basis>"
                 "<sessionid><urls>plain</urls></sessionid></profile>"
                 "<profile><basis><urls>https://one.example/app/</urls></basis>"
                 "<sessionid><urls>tls</urls></sessionid></profile>"
                 "<profile><basis><urls>http://two.example:80/app/</urls></basis>"
                 "<sessionid><urls>two</urls></sessionid></profile>"
                 "<profile><basis><urls>https://three.example/app/</urls></basis>"
                 "<sessionid><urls>three</urls></sessionid></profile>"
                 "</applications>");
    struct Row {
        const char* url;
        bool basis;
        const char* applicationSession;
    } rows[] = {
        {"http://one.example/app/x", true, "plain"},
        {"http://one.example:80/app/x", true, "plain"},
        {"https://one.example/app/x", true, "tls"},
        {"https://one.example:443/app/x", true, "tls"},
        {"http://one.example:443/app/x", false, ""},
        {"https://one.example:80/app/x", false, ""},
        {"http://two.example/app/x", true, "two"},
        {"https://two.example/app/x", false, ""},
        {"http://three.example/app/x", false, ""},
        {"https://three.example:443/app/x", true, "three"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const TTrustedApplications::Match match = trusted.match(QUrl(row.url));
        EXPECT_EQ(match.basis, row.basis);
        EXPECT_EQ(match.applicationSession, QString(row.applicationSession));
    }
    QStringList ids = trusted.sessionIds();
    // Sorted first, so that the check does not depend on the order in which sessionIds returns
    // them.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"plain", "three", "tls", "two"}));
}

// An IPv6 address's last group looks like a port: host and port are kept apart, so that
// [2001:db8::1]:8081 and [2001:db8::1:8081] (port 80) are two applications, and the tables handed
// out show such an address in its brackets.
TEST(TrustedApplications, AnIPv6AddressAndItsPortStayApart) {
    // The start and the base address share scheme, host and port, so both kinds of address are
    // expected to give "v6-app".
    const TTrustedApplications trusted =
        readFrom("<applications><profile>"
                 "<start><urls>http://[2001:db8::1]:8081/start/</urls></start>"
                 "<basis><urls>http://[2001:db8::1]:8081/app/</urls></basis>"
                 "<sessionid><urls>v6-app</urls></sessionid></profile></applications>");
    struct Row {
        const char* url;
        bool start;
        bool basis;
        const char* applicationSession;
        // What listsOrigin should answer for the address. In these rows it is true exactly where
        // one of the two flags is.
        bool listed;
    } rows[] = {
        {"http://[2001:db8::1]:8081/start/x", true, false, "v6-app", true},
        {"http://[2001:DB8:0::1]:8081/app/x", false, true, "v6-app", true},
        // Another address whose last group is the port, on port 80.
        {"http://[2001:db8::1:8081]/start/x", false, false, "", false},
        {"http://[2001:db8::1:8081]/app/x", false, false, "", false},
        {"http://[2001:db8::1:8081]:80/start/x", false, false, "", false},
        {"http://[2001:db8::2]:8081/start/x", false, false, "", false},
        {"http://[2001:db8::1]:8082/start/x", false, false, "", false},
        {"http://[2001:db8::1]/start/x", false, false, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // "[2001:DB8:0::1]" is another spelling of "[2001:db8::1]" and has to match. Host and port
        // joined without brackets would read "2001:db8::1:8081" for both applications, which is
        // the mix-up that the false rows would show.
        const TTrustedApplications::Match match = trusted.match(QUrl(row.url));
        EXPECT_EQ(match.start, row.start);
        EXPECT_EQ(match.basis, row.basis);
        EXPECT_EQ(match.applicationSession, QString(row.applicationSession));
        EXPECT_EQ(trusted.listsOrigin(QUrl(row.url)), row.listed);
    }
    EXPECT_EQ(trusted.startPaths(),
              (QMap<QString, QStringList>{{"[2001:db8::1]:8081", {"/start/"}}}));
    EXPECT_EQ(trusted.basisPaths(),
              (QMap<QString, QStringList>{{"[2001:db8::1]:8081", {"/app/"}}}));
    // One id, although the profile has two addresses that lead to it.
    EXPECT_EQ(trusted.sessionIds(), QStringList{"v6-app"});

    // Both listed: each keeps its paths and its session id.
    const TTrustedApplications both =
        readFrom("<applications><profile>"
                 "<start><urls>http://[2001:db8::1]:8081/start/</urls></start>"
                 "<basis><urls>http://[2001:db8::1]:8081/app/</urls></basis>"
                 "<sessionid><urls>v6-app</urls></sessionid></profile>"
                 "<profile><start><urls>http://[2001:db8::1:8081]/other/</urls></start>"
                 "<basis><urls>http://[2001:db8::1:8081]:80/b/</urls></basis>"
                 "<sessionid><urls>v6-other</urls></sessionid></profile></applications>");
    // The second address has no port in its key: the brackets close after 8081, which is therefore
    // part of the host.
    EXPECT_EQ(both.startPaths(), (QMap<QString, QStringList>{{"[2001:db8::1]:8081", {"/start/"}},
                                                             {"[2001:db8::1:8081]", {"/other/"}}}));
    // The base address was listed with ":80", which is dropped, so it has the same key as the
    // start address listed without a port.
    EXPECT_EQ(both.basisPaths(), (QMap<QString, QStringList>{{"[2001:db8::1]:8081", {"/app/"}},
                                                             {"[2001:db8::1:8081]", {"/b/"}}}));
    QStringList ids = both.sessionIds();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"v6-app", "v6-other"}));
    // From here each application is asked for the other's paths as well as its own: a table that
    // merged the two would pass the positive checks and fail these negative ones.
    EXPECT_FALSE(both.match(QUrl("http://[2001:db8::1]:8081/other/")).start);
    EXPECT_FALSE(both.match(QUrl("http://[2001:db8::1:8081]/start/")).start);
    EXPECT_EQ(both.match(QUrl("http://[2001:db8::1]:8081/start/")).applicationSession, "v6-app");
    EXPECT_EQ(both.match(QUrl("http://[2001:db8::1:8081]/other/")).applicationSession, "v6-other");
    EXPECT_TRUE(both.match(QUrl("http://[2001:db8::1:8081]/b/")).basis);
    EXPECT_FALSE(both.match(QUrl("http://[2001:db8::1]:8081/b/")).basis);
}

// A name listed in Unicode counts in both forms that the engine writes for it: its
// nontransitional ASCII form (the screen's own loads) and its transitional one (a page's link:
// "ß" as "ss", a final "ς" as "σ", a joiner dropped), each with the application's session id. A
// name listed in ASCII counts only as written. The tables handed out show each address once.
TEST(TrustedApplications, AUnicodeNameCountsInBothFormsTheEngineWrites) {
    // Three cases side by side: Unicode names with start and base addresses, Unicode names with
    // base addresses alone, and names in ASCII. One host is listed both ways: straße.de as a base
    // address with "joiner-app", and xn--strae-oqa.de as a start address in a profile without a
    // session id.
    const TTrustedApplications trusted = readFrom(
        QString::fromUtf8("<applications>"
                          "<profile><start><urls>http://straße.localhost:8080/start/</urls></start>"
                          "<basis><urls>http://straße.localhost:8080/app/</urls></basis>"
                          "<sessionid><urls>ss-app</urls></sessionid></profile>"
                          "<profile><start><urls>https://σοφος.localhost/start/</urls></start>"
                          "<basis><urls>https://σοφος.localhost/app/</urls></basis>"
                          "<sessionid><urls>sigma-app</urls></sessionid></profile>"
                          "<profile><basis><urls>http://a\u200Db.localhost/app/</urls>"
                          "<urls>http://straße.de/app/</urls></basis>"
                          "<sessionid><urls>joiner-app</urls></sessionid></profile>"
                          "<profile><start><urls>http://strasse.example/start/</urls>"
                          "<urls>http://xn--strae-oqa.test/start/</urls>"
                          "<urls>http://xn--strae-oqa.de/start/</urls></start></profile>"
                          "</applications>"));
    struct Row {
        const char* url;
        bool start;
        bool basis;
        // Belongs to the host rather than to the row's profile: the start address at
        // xn--strae-oqa.de expects "joiner-app", which comes from the profile that lists
        // straße.de.
        const char* applicationSession;
    } rows[] = {
        {"http://xn--strae-oqa.localhost:8080/start/x", true, false, "ss-app"},
        {"http://strasse.localhost:8080/start/x", true, false, "ss-app"},
        {"http://STRASSE.localhost:8080/app/x", false, true, "ss-app"},
        {"http://xn--strae-oqa.localhost:8080/app/x", false, true, "ss-app"},
        {"http://strasse.localhost:8081/start/x", false, false, ""},
        {"http://strasse.localhost/start/x", false, false, ""},
        {"http://strase.localhost:8080/start/x", false, false, ""},
        {"https://xn--0xaajbq.localhost/start/x", true, false, "sigma-app"},
        {"https://xn--0xaakcn.localhost/app/x", false, true, "sigma-app"},
        {"http://xn--0xaakcn.localhost/start/x", false, false, ""},
        {"http://xn--ab-m1t.localhost/app/x", false, true, "joiner-app"},
        {"http://ab.localhost/app/x", false, true, "joiner-app"},
        {"http://xn--strae-oqa.de/app/x", false, true, "joiner-app"},
        {"http://strasse.de/app/x", false, true, "joiner-app"},
        // Listed in ASCII: only as written.
        {"http://strasse.example/start/x", true, false, ""},
        {"http://xn--strae-oqa.example/start/x", false, false, ""},
        {"http://xn--strae-oqa.test/start/x", true, false, ""},
        {"http://strasse.test/start/x", false, false, ""},
        // The session id of its host, which a base address names in Unicode.
        {"http://xn--strae-oqa.de/start/x", true, false, "joiner-app"},
        {"http://strasse.de/start/x", false, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const QUrl url(row.url);
        const TTrustedApplications::Match match = trusted.match(url);
        EXPECT_EQ(match.start, row.start);
        EXPECT_EQ(match.basis, row.basis);
        EXPECT_EQ(match.applicationSession, QString(row.applicationSession));
        if (row.start || row.basis) {
            EXPECT_TRUE(trusted.listsOrigin(url));
        }
    }
    // Neither ASCII form brings in the other: strasse.example does not list its "xn--"
    // counterpart, and xn--strae-oqa.test does not list strasse.test.
    EXPECT_FALSE(trusted.listsOrigin(QUrl("http://xn--strae-oqa.example/")));
    EXPECT_FALSE(trusted.listsOrigin(QUrl("http://strasse.test/")));
    // The second form that matches, such as strasse.localhost:8080, gets no key of its own. The
    // form shown need not be the one listed: xn--strae-oqa.de, listed in ASCII, appears as
    // straße.de, while the names under localhost and test appear in ASCII.
    EXPECT_EQ(trusted.startPaths(),
              (QMap<QString, QStringList>{{"xn--strae-oqa.localhost:8080", {"/start/"}},
                                          {"xn--0xaajbq.localhost", {"/start/"}},
                                          {"strasse.example", {"/start/"}},
                                          {"xn--strae-oqa.test", {"/start/"}},
                                          {QString::fromUtf8("straße.de"), {"/start/"}}}));
    EXPECT_EQ(trusted.basisPaths(),
              (QMap<QString, QStringList>{{"xn--strae-oqa.localhost:8080", {"/app/"}},
                                          {"xn--0xaajbq.localhost", {"/app/"}},
                                          {"xn--ab-m1t.localhost", {"/app/"}},
                                          {QString::fromUtf8("straße.de"), {"/app/"}}}));
    QStringList ids = trusted.sessionIds();
    ids.sort();
    // Each id comes once, though its names match in two forms and "joiner-app" has two base
    // addresses.
    EXPECT_EQ(ids, (QStringList{"joiner-app", "sigma-app", "ss-app"}));
}

TEST(TrustedApplications, ClearForgetsTheAddresses) {
    TTrustedApplications trusted = readFrom(kApplications);
    // Fatal, because with a list that was empty from the start the checks after clear would prove
    // nothing.
    ASSERT_FALSE(trusted.isEmpty());
    trusted.clear();
    EXPECT_TRUE(trusted.isEmpty());
    // This address is listed in kApplications, so the check shows that match has forgotten it too,
    // not only the tables.
    EXPECT_FALSE(trusted.match(QUrl("http://base.example/b/")).basis);
    EXPECT_TRUE(trusted.startPaths().isEmpty());
}

} // namespace
