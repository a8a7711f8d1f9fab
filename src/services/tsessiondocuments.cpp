/*
 * Reads a portal's logon answer and builds from it the documents kept after a logon. Text enters
 * through readAnswer; the other functions then look values up in the parsed tree by element path,
 * where a missing element gives an empty string instead of an error. The class keeps no state, so
 * documents pass from call to call: the id that userData stores is the one userId finds again,
 * ready for portalRequest.
 */
#include "tsessiondocuments.h"

#include "pxtoolbox.h"
#include "pxxmlguard.h"

#include <QDomElement>

namespace {

// QDomNode is a handle to shared data, so appending through the by-value parent changes the
// caller's tree.
QDomElement appendElement(QDomDocument& document, QDomNode parent, const char* name) {
    QDomElement element = document.createElement(QString::fromLatin1(name));
    parent.appendChild(element);
    return element;
}

// The value goes in as a text node, so "<" or "&" in it needs no escaping here. Empty text still
// leaves the element in place.
void appendLeaf(QDomDocument& document, QDomNode parent, const char* name, const QString& text) {
    QDomElement leaf = appendElement(document, parent, name);
    leaf.appendChild(document.createTextNode(text));
}

// The key must be given in upper case, since the map's keys have been raised. A missing key gives
// an empty string, hence an empty element in the document.
QString upperValue(const std::map<std::string, std::string>& upper, const char* key) {
    auto found = upper.find(key);
    return found == upper.end() ? QString() : stringToQString(found->second);
}

} // namespace

bool TSessionDocuments::readAnswer(QDomDocument& answer, const std::string& text) {
    // The check has to come first: setContent would already build the whole tree.
    if (!xmlWithinBounds(text))
        return false;
    return answer.setContent(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

// The walk starts below the root element, whose own name is not checked. Each step takes the first
// direct child of that name.
QString TSessionDocuments::answerText(const QDomDocument& answer,
                                      std::initializer_list<const char*> path) {
    QDomNode node = answer.documentElement();
    for (const char* name : path) {
        if (node.isNull())
            return {};
        node = node.namedItem(QString::fromLatin1(name));
    }
    return node.isNull() ? QString() : node.toElement().text();
}

QDomNode TSessionDocuments::applications(const QDomDocument& answer) {
    // namedItem on a null node gives a null node again, so the chain needs no check between its
    // steps.
    return answer.documentElement()
        .namedItem("response")
        .namedItem("data")
        .namedItem("applications");
}

void TSessionDocuments::guiServer(const QDomDocument& answer, QString& host, int& port, int& mode) {
    host = answerText(answer, {"response", "data", "guiserver", "host"});
    bool ok = false;
    port = answerText(answer, {"response", "data", "guiserver", "port"}).toInt(&ok, 10);
    if (!ok)
        port = 0;
    // A missing mode element reads as empty text, which is not "DEFAULT", and so gives 1.
    mode = answerText(answer, {"response", "data", "guiserver", "mode"}).toUpper() == "DEFAULT" ? 0
                                                                                                : 1;
}

QDomDocument TSessionDocuments::userData(const QDomDocument& answer,
                                         const std::map<std::string, std::string>& certData) {
    std::map<std::string, std::string> upper;
    // After this, "CardSn" and "CARDSN" in certData are found alike.
    mapKeysToUpper(certData, upper);
    QDomDocument document;
    document.setContent(QString::fromLatin1(
        "<?xml version='1.0' encoding='iso-8859-1'?><!DOCTYPE userData><userData/>"));
    QDomElement root = document.documentElement();
    QDomElement subject = appendElement(document, root, "subject");
    QDomElement certificate = appendElement(document, root, "certificate");
    QDomElement card = appendElement(document, root, "card");
    appendLeaf(document, subject, "id", answerText(answer, {"response", "data", "subjectid"}));
    appendLeaf(document, subject, "lastname", upperValue(upper, "SUBJECTNAME"));
    appendLeaf(document, subject, "firstname", upperValue(upper, "SUBJECTVNAME"));
    appendLeaf(document, certificate, "serialnumber", upperValue(upper, "CERTSERIALNUMBER"));
    appendLeaf(document, certificate, "signeddata", upperValue(upper, "CERTIFICATE"));
    appendLeaf(document, certificate, "originaldata", upperValue(upper, "CERTIFICATEBYTECODE"));
    appendLeaf(document, certificate, "cakeyversion", upperValue(upper, "CAKEYVERSION"));
    appendLeaf(document, certificate, "type", upperValue(upper, "CERTTYPE"));
    appendLeaf(document, card, "serialnumber", upperValue(upper, "CARDSN"));
    return document;
}

QDomDocument TSessionDocuments::sessionData(const QDomDocument& answer,
                                            const std::string& sessionKey) {
    QDomDocument document;
    document.setContent(
        QString::fromLatin1("<?xml version='1.0' encoding='iso-8859-1'?><!DOCTYPE sessiondata>"
                            "<sessiondata><id/><key/><timestamp/></sessiondata>"));
    QDomElement root = document.documentElement();
    root.firstChildElement("id").appendChild(
        document.createTextNode(answerText(answer, {"response", "data", "sessionid"})));
    // These lookups must match the names in the skeleton above: appending to a null element does
    // nothing, and the value would be lost silently.
    root.firstChildElement("key").appendChild(
        document.createTextNode(QString::fromLatin1(sessionKey)));
    root.firstChildElement("timestamp")
        .appendChild(
            document.createTextNode(answerText(answer, {"response", "data", "timestamp"})));
    return document;
}

QString TSessionDocuments::userId(const QDomDocument& userData) {
    return userData.documentElement().namedItem("subject").namedItem("id").toElement().text();
}

std::string TSessionDocuments::portalRequest(const QString& userId) {
    // A user id holding "<" or "&" would otherwise leave a document no portal can parse.
    const QString text = "<?xml version='1.0' encoding='ISO-8859-1'?>"
                         "<!DOCTYPE portalrequest><portalrequest>"
                         "<params>"
                         "<userid>" +
                         escapeXml(userId) +
                         "</userid>"
                         "<sessionid></sessionid>"
                         "</params>"
                         "</portalrequest>";
    return qstringToString(text);
}

// The leading :: picks the toolbox function; without it the call would find this method itself and
// recurse without end.
QString TSessionDocuments::escapeXml(const QString& text) {
    return ::escapeXml(text);
}
