// The documents that a logon leaves in the main window (user data, session data) and the
// request document of a portal logoff, built from the portal's logon answer.
#pragma once

#include <QDomDocument>
#include <QDomNode>
#include <QString>

#include <initializer_list>
#include <map>
#include <string>

class TSessionDocuments {
public:
    // Reads a portal answer (Latin-1 bytes) into answer; false when it is no XML document or
    // beyond the bounds of any portal answer (nesting, elements, attributes, a DTD subset),
    // which is refused before it is parsed.
    static bool readAnswer(QDomDocument& answer, const std::string& text);
    // The text at root/path... of the portal's answer; empty when an element is missing.
    static QString answerText(const QDomDocument& answer, std::initializer_list<const char*> path);
    // response/data/applications of the answer (a null node when it is missing).
    static QDomNode applications(const QDomDocument& answer);
    // The gui server of the answer: port 0 when not a number, mode 0 only for "DEFAULT" (any
    // letter case), else 1.
    static void guiServer(const QDomDocument& answer, QString& host, int& port, int& mode);

    // userData: subject (id, lastname, firstname), certificate (serialnumber, signeddata,
    // originaldata, cakeyversion, type), card (serialnumber). certData keys in any letter case.
    static QDomDocument userData(const QDomDocument& answer,
                                 const std::map<std::string, std::string>& certData);
    // sessiondata: id and timestamp from the answer, key the session key of the logon.
    static QDomDocument sessionData(const QDomDocument& answer, const std::string& sessionKey);
    // subject/id of a user-data document; empty when there is none.
    static QString userId(const QDomDocument& userData);
    // The portalrequest document of a logoff for userId, as ISO-8859-1 bytes.
    static std::string portalRequest(const QString& userId);
    // text with the five XML special characters as entity references.
    static QString escapeXml(const QString& text);
};
