// The portal's list of trusted applications: what is read from it and which addresses match.
#include "ttrustedapplications.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QUrl>

namespace {

TTrustedApplications readFrom(const QString& xml) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(xml)) << xml.toStdString();
    TTrustedApplications trusted;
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
    EXPECT_EQ(start.value("localhost:8080"), (QStringList{"/start/", "/Start/", "/"}));
    EXPECT_EQ(start.value("portal.example:8443"), QStringList{"/a/c"});
    EXPECT_EQ(start.value("tls.example"), QStringList{"/app/"});
    EXPECT_EQ(start.value("web.example"), QStringList{"/w/"});
    EXPECT_EQ(start.size(), 4);
    EXPECT_EQ(trusted.basisPaths(), (QMap<QString, QStringList>{{"base.example", {"/b/"}}}));
}

TEST(TrustedApplications, NothingTrustedWithoutApplications) {
    for (const char* xml : {"<applications/>", "<applications><profile/></applications>",
                            "<applications><start><urls>http://a/</urls></start></applications>"}) {
        SCOPED_TRACE(xml);
        EXPECT_TRUE(readFrom(xml).isEmpty());
    }
    TTrustedApplications trusted = readFrom(kApplications);
    EXPECT_EQ(trusted.read(QDomNode()), 1);
    EXPECT_TRUE(trusted.isEmpty());
    EXPECT_FALSE(trusted.match(QUrl("http://localhost:8080/start/")).start);
}

TEST(TrustedApplications, MatchByHostPortAndPathPrefix) {
    const TTrustedApplications trusted = readFrom(kApplications);
    struct Row {
        const char* url;
        bool start;
        bool basis;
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
        {"https://base.example/b/", false, true, "app-7"},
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
        SCOPED_TRACE(row.url);
        const TTrustedApplications::Match match = trusted.match(QUrl(row.url));
        EXPECT_EQ(match.start, row.start);
        EXPECT_EQ(match.basis, row.basis);
        EXPECT_EQ(match.applicationSession, QString(row.applicationSession));
    }
}

TEST(TrustedApplications, ClearForgetsTheAddresses) {
    TTrustedApplications trusted = readFrom(kApplications);
    ASSERT_FALSE(trusted.isEmpty());
    trusted.clear();
    EXPECT_TRUE(trusted.isEmpty());
    EXPECT_FALSE(trusted.match(QUrl("http://base.example/b/")).basis);
    EXPECT_TRUE(trusted.startPaths().isEmpty());
}

} // namespace
