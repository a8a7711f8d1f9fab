#include "tguianswerdocument.h"

#include "tsessiondocuments.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace {
// Indexed by TGUIAnswerDocument::Error.
constexpr TGUIAnswerDocument::ErrorText errorTexts[] = {
    {100, "Abbruch"},
    {20, "Timeout"},
    {11, "Ungültige Signaturanfrage"},
    {200, "Ausführung fehlgeschlagen"},
    {10, "Ungültiger Request - Methode nicht verfügbar"},
    {200, "Authentifizierung fehlgeschlagen"},
    {263, "kein Zertifikat vorhanden"},
    {261, "Signatur fehlgeschlagen"},
};
static_assert(std::size(errorTexts) == TGUIAnswerDocument::signatureFailed + 1);

std::string text(const QString& value) {
    const QByteArray bytes = TSessionDocuments::escapeXml(value).toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
} // namespace

TGUIAnswerDocument::ErrorText TGUIAnswerDocument::errorText(Error error) {
    return errorTexts[error];
}

std::string TGUIAnswerDocument::error(int number, const std::string& message) {
    return "<!DOCTYPE response><response><success>0</success><error><errorno>" +
           std::to_string(number) + "</errorno><errormsg>" + text(QString::fromStdString(message)) +
           "</errormsg></error></response>";
}

std::string TGUIAnswerDocument::signature(const std::string& documentLines,
                                          const std::string& signatureHex, const QString& serial) {
    static constexpr std::string_view head = "<!DOCTYPE response><response><success>1</success>"
                                             "<data><document format='base64'>";
    const std::string tail =
        "</document><signature format='hex'>" +
        text(QString::fromLatin1(signatureHex.data(), qsizetype(signatureHex.size()))) +
        "</signature><certserialno>" + text(serial) + "</certserialno></data></response>";
    // The lines are the signed document: the answer has room for all of it at once, so that it
    // never moves as it grows and leaves no copy of the document behind.
    std::string answer;
    answer.reserve(head.size() + documentLines.size() + tail.size());
    answer += head;
    answer += documentLines;
    answer += tail;
    return answer;
}

std::string TGUIAnswerDocument::renewal(const QString& timestamp, const QString& sessionId,
                                        const QString& userId) {
    return "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
           "<success>1</success><data><timestamp>" +
           text(timestamp) + "</timestamp><sessionid>" + text(sessionId) + "</sessionid><userid>" +
           text(userId) + "</userid></data></response>";
}
