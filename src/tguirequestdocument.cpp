/*
 * Parses a request body as XML and extracts either the method name or the decoded data to sign,
 * with a Result code for each kind of failure.
 */
#include "tguirequestdocument.h"

#include "pxcrypto.h"

#include <QDomDocument>
#include <QString>

namespace {
bool parse(const std::string& request, QDomDocument& document, std::string* detail) {
    QString message;
    int line = 0;
    // The bytes are decoded here, so an encoding named in the XML declaration does not affect how
    // they are read.
    if (document.setContent(
            QString::fromLatin1(request.data(), static_cast<qsizetype>(request.size())), false,
            &message, &line))
        return true;
    if (detail)
        *detail = "error " + message.toStdString() + " in line " + std::to_string(line);
    return false;
}

// Characters beyond Latin-1, which a character reference can bring in, do not survive this
// conversion.
std::string latin1(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
} // namespace

TGUIRequestDocument::Result TGUIRequestDocument::methodName(const std::string& request,
                                                            std::string& name,
                                                            std::string& detail) {
    detail.clear();
    QDomDocument document;
    if (!parse(request, document, &detail))
        return notXml;
    // namedItem finds the first child of any node type, such as a processing instruction called
    // "name", hence the element check below.
    const QDomNode node = document.documentElement().namedItem(QStringLiteral("name"));
    if (node.isNull())
        return noName;
    if (!node.isElement())
        return nameNotElement;
    name = latin1(node.toElement().text());
    return ok;
}

TGUIRequestDocument::Result TGUIRequestDocument::signatureData(const std::string& request,
                                                               std::string& data) {
    data.clear();
    if (request.empty())
        return empty;
    QDomDocument document;
    if (!parse(request, document, nullptr))
        return notXml;
    // A missing element yields a null one whose text is empty, so each gap in the path ends as
    // noDocument.
    const QString text = document.documentElement()
                             .firstChildElement(QStringLiteral("params"))
                             .firstChildElement(QStringLiteral("document"))
                             .text();
    if (text.isEmpty())
        return noDocument;
    if (!decodeBase64Lines(data, latin1(text))) {
        // Keeps notBase64 paired with empty data, whatever the decoder left there.
        data.clear();
        return notBase64;
    }
    return ok;
}
