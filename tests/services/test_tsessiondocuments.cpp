/*
 * Checks the XML that the session code reads and writes around a logon. The starting point is an
 * answer document of the shape any/response/data: some tests pass its text through readAnswer,
 * others build it with answerWith and derive the GUI server settings, user data or session data
 * from it. Derived documents are flattened into lists of tag and text, so the order of the
 * elements is checked along with their values. The last test follows one awkward user id through
 * two kinds of output and back again.
 */
#include "tsessiondocuments.h"

#include "hostilexml.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QStringList>

namespace {

// The guiserver argument goes in as raw markup, so an empty string leaves the element out
// altogether. The subject id is escaped first, so characters such as < arrive as text and cannot
// change the structure.
QDomDocument answerWith(const QString& guiserver, const QString& subjectId = "0815") {
    QDomDocument answer;
    answer.setContent("<any><response><data><sessionid>S1</sessionid>"
                      "<timestamp>T1</timestamp><subjectid>" +
                      TSessionDocuments::escapeXml(subjectId) + "</subjectid>" + guiserver +
                      "</data></response></any>");
    return answer;
}

TEST(SessionDocumentsTest, ReadAnswerRefusesNestingNoAnswerHas) {
    // Every opened element is closed again, so the result is well formed at any depth and a
    // refusal can only come from the nesting.
    auto nested = [](int depth) {
        std::string text = "<any><response><data><sessionid>S1</sessionid>";
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text + "</data></response></any>";
    };
    QDomDocument answer;
    ASSERT_TRUE(TSessionDocuments::readAnswer(answer, nested(20)));
    EXPECT_EQ(TSessionDocuments::answerText(answer, {"response", "data", "sessionid"}), "S1");
    QDomDocument deep;
    EXPECT_FALSE(TSessionDocuments::readAnswer(deep, nested(50000)));
    // Unclosed elements are refused as well, here with nesting far below any limit.
    EXPECT_FALSE(TSessionDocuments::readAnswer(deep, "<response><data>"));
}

// Each hostile document carries a session id; none is read. The real-sized ones are.
TEST(SessionDocumentsTest, ReadAnswerRefusesHostileDocuments) {
    for (const hostilexml::Document& row : hostilexml::documents()) {
        SCOPED_TRACE(row.name);
        QDomDocument answer;
        // A refusal must also leave nothing to read: the session id that the hostile text carries
        // has to come back empty from the same document.
        EXPECT_EQ(TSessionDocuments::readAnswer(answer, row.text), !row.hostile);
        EXPECT_EQ(TSessionDocuments::answerText(answer, {"response", "data", "sessionid"}),
                  row.hostile ? QString() : QStringLiteral("S1"));
    }
}

TEST(SessionDocumentsTest, GuiServerPortAndMode) {
    struct Row {
        const char* name;
        QString element;
        int port;
        int mode;
    };
    // Mode is 0 only for the word default in any letter case; Ssl and a missing mode both give 1.
    // A port such as 9x gives 0, not the leading 9.
    const std::vector<Row> rows = {
        {"default", "<guiserver><host>h</host><port>81</port><mode>default</mode></guiserver>", 81,
         0},
        {"ssl any case", "<guiserver><host>h</host><port>81</port><mode>Ssl</mode></guiserver>", 81,
         1},
        {"port not a number",
         "<guiserver><host>h</host><port>9x</port><mode>DEFAULT</mode>"
         "</guiserver>",
         0, 0},
        {"no mode", "<guiserver><host>h</host><port>1</port></guiserver>", 1, 1},
        {"no guiserver", "", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString host;
        // No row expects -1, so the test fails if guiServer leaves either output untouched, even
        // when the answer has no guiserver element.
        int port = -1, mode = -1;
        TSessionDocuments::guiServer(answerWith(row.element), host, port, mode);
        EXPECT_EQ(port, row.port);
        EXPECT_EQ(mode, row.mode);
    }
}

TEST(SessionDocumentsTest, UserDataOrderAndMissingKeys) {
    // The map holds no signed data, original data or key version. Their elements must still
    // appear, empty and in their places.
    const std::map<std::string, std::string> cert = {{"CertType", "T"},
                                                     {"CardSN", "C1"},
                                                     {"SubjectName", "N"},
                                                     {"subjectvname", "V"},
                                                     {"CertSerialNumber", "99"}};
    const QDomDocument user = TSessionDocuments::userData(answerWith(""), cert);
    EXPECT_EQ(user.doctype().name(), "userData");
    QDomDocument reread;
    // An indent of -1 writes no whitespace between elements. Reading the text back checks what a
    // receiver would parse, not just the tree in memory.
    ASSERT_TRUE(reread.setContent(user.toString(-1)));
    QStringList order;
    // Two levels are walked, group and leaf, so the id inside subject becomes the entry
    // subject/id=0815.
    for (QDomElement e = reread.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        for (QDomElement leaf = e.firstChildElement(); !leaf.isNull();
             leaf = leaf.nextSiblingElement())
            order << e.tagName() + "/" + leaf.tagName() + "=" + leaf.text();
    EXPECT_EQ(order, QStringList({"subject/id=0815", "subject/lastname=N", "subject/firstname=V",
                                  "certificate/serialnumber=99", "certificate/signeddata=",
                                  "certificate/originaldata=", "certificate/cakeyversion=",
                                  "certificate/type=T", "card/serialnumber=C1"}));
    EXPECT_EQ(TSessionDocuments::userId(reread), "0815");
}

TEST(SessionDocumentsTest, SessionDataKeepsOrder) {
    const QDomDocument session =
        TSessionDocuments::sessionData(answerWith(""), std::string(48, 'A'));
    EXPECT_EQ(session.doctype().name(), "sessiondata");
    QStringList order;
    for (QDomElement e = session.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        order << e.tagName() + "=" + e.text();
    EXPECT_EQ(order, QStringList({"id=S1", "key=" + QString(48, 'A'), "timestamp=T1"}));
}

// A user id with markup characters stays one text value in every document.
TEST(SessionDocumentsTest, SpecialCharactersAreEscaped) {
    const QString id = QString::fromLatin1("a<b>&\"c'\xe4");
    // The empty certificate map shows that the user id depends on the answer alone. The default
    // indentation used for the text below must not alter the id either.
    QDomDocument user = TSessionDocuments::userData(answerWith("", id), {});
    QDomDocument reread;
    ASSERT_TRUE(reread.setContent(user.toString()));
    EXPECT_EQ(TSessionDocuments::userId(reread), id);

    // The request is a byte string in the encoding its declaration names, so the last character of
    // the id is the single byte E4. That is why it is converted with fromLatin1 before it is
    // parsed again.
    const std::string request = TSessionDocuments::portalRequest(id);
    EXPECT_EQ(request, "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE portalrequest>"
                       "<portalrequest><params><userid>a&lt;b&gt;&amp;&quot;c&apos;\xe4"
                       "</userid><sessionid></sessionid></params></portalrequest>");
    QDomDocument parsed;
    ASSERT_TRUE(parsed.setContent(QString::fromLatin1(request)));
    EXPECT_EQ(
        parsed.documentElement().firstChildElement("params").firstChildElement("userid").text(),
        id);
}

} // namespace
