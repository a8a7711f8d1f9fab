// What begins another logon in the credential gate, without a browser: another user, a logoff,
// another portal and another list of applications do, which ends what the logon before decided;
// a renewal of the same user and session, and the same list of applications read again, as the
// logon flow does when it renews, do not.
#include "tcredentialgate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>

#include <functional>

namespace {

class CredentialGate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_tcredentialgate";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    static QDomDocument applications(const QString& start) {
        QDomDocument doc;
        doc.setContent("<applications><profile><start><urls>" + start +
                       "</urls></start></profile></applications>");
        return doc;
    }
};

TEST_F(CredentialGate, WhatBeginsAnotherLogon) {
    TCredentialGate gate;
    const QDomDocument list = applications("http://portal.test/start/");
    ASSERT_EQ(gate.setTrustedApplications(list.documentElement()), 1);
    gate.setUser("u1", "s1");
    gate.setServer("portal.test", 443, 1);
    struct Row {
        const char* name;
        std::function<void()> change;
        bool another;
    } rows[] = {
        {"the same user and session again", [&] { gate.setUser("u1", "s1"); }, false},
        {"the same list of applications again",
         [&] {
             const QDomDocument same = applications("http://portal.test/start/");
             gate.setTrustedApplications(same.documentElement());
         },
         false},
        {"the same portal again", [&] { gate.setServer("portal.test", 443, 1); }, false},
        {"another list of applications",
         [&] {
             const QDomDocument other = applications("http://portal.test/other/");
             gate.setTrustedApplications(other.documentElement());
         },
         true},
        {"another session of the user", [&] { gate.setUser("u1", "s2"); }, true},
        {"another user", [&] { gate.setUser("u2", "s2"); }, true},
        {"another portal", [&] { gate.setServer("portal.test", 8443, 1); }, true},
        {"a logoff", [&] { gate.clearUser(); }, true},
        {"the list cleared", [&] { gate.clearTrustedApplications(); }, true},
        {"the first list after the cleared one",
         [&] { gate.setTrustedApplications(list.documentElement()); }, true},
    };
    for (const Row& row : rows) {
        const int before = gate.logon();
        row.change();
        EXPECT_EQ(gate.logon() != before, row.another) << row.name;
    }
}

} // namespace
