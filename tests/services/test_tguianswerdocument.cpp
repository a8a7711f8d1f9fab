// The answers the gui server reads: exact bytes, Latin-1, texts escaped.
#include "tguianswerdocument.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

namespace {

using A = TGUIAnswerDocument;

TEST(TGUIAnswerDocument, ErrorAnswers) {
    const std::string head = "<!DOCTYPE response><response><success>0</success><error><errorno>";
    struct Row {
        const char* name;
        A::Error error;
        std::string answer;
    } rows[] = {
        {"aborted", A::aborted,
         head + "100</errorno><errormsg>Abbruch</errormsg></error></response>"},
        {"timed out", A::timedOut,
         head + "20</errorno><errormsg>Timeout</errormsg></error></response>"},
        {"invalid signature request", A::invalidSignatureRequest,
         head + "11</errorno><errormsg>Ung\xfcltige Signaturanfrage</errormsg></error></response>"},
        {"failed", A::failed,
         head +
             "200</errorno><errormsg>Ausf\xfchrung fehlgeschlagen</errormsg></error></response>"},
        {"unknown method", A::unknownMethod,
         head + "10</errorno><errormsg>Ung\xfcltiger Request - Methode nicht "
                "verf\xfcgbar</errormsg></error></response>"},
        {"authentication failed", A::authenticationFailed,
         head + "200</errorno><errormsg>Authentifizierung "
                "fehlgeschlagen</errormsg></error></response>"},
        {"no certificate", A::noCertificate,
         head + "263</errorno><errormsg>kein Zertifikat vorhanden</errormsg></error></response>"},
        {"signature failed", A::signatureFailed,
         head + "261</errorno><errormsg>Signatur fehlgeschlagen</errormsg></error></response>"},
    };
    for (const Row& row : rows) {
        const A::ErrorText text = A::errorText(row.error);
        EXPECT_EQ(A::error(text.number, text.message), row.answer) << row.name;
    }
}

TEST(TGUIAnswerDocument, MessagesAreEscaped) {
    EXPECT_EQ(A::error(7, "a<b & \"c\""),
              "<!DOCTYPE response><response><success>0</success><error><errorno>7</errorno>"
              "<errormsg>a&lt;b &amp; &quot;c&quot;</errormsg></error></response>");
}

TEST(TGUIAnswerDocument, SignatureAnswer) {
    EXPECT_EQ(A::signature("QUJD\nREVG", "0a1B", QStringLiteral("12<34")),
              "<!DOCTYPE response><response><success>1</success><data>"
              "<document format='base64'>QUJD\nREVG</document><signature format='hex'>0a1B"
              "</signature><certserialno>12&lt;34</certserialno></data></response>");
}

TEST(TGUIAnswerDocument, RenewalAnswer) {
    EXPECT_EQ(A::renewal(QStringLiteral("20240101"), QStringLiteral("S&1"),
                         QString::fromUtf8("M\xc3\xbcller")),
              "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
              "<success>1</success><data><timestamp>20240101</timestamp><sessionid>S&amp;1"
              "</sessionid><userid>M\xfcller</userid></data></response>");
}

} // namespace
