#include "tguirequestdocument.h"

#include "pxwipe.h"

#include "pxcrypto.h"
#include "pxxmlguard.h"

#include <QString>

namespace {
std::string latin1(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
} // namespace

TGUIRequestDocument::TGUIRequestDocument(const std::string& request) : isEmpty(request.empty()) {
    if (!xmlWithinBounds(request, mostBytes)) {
        detail = "error document beyond the bounds of a request in line 0";
        return;
    }
    QString message;
    int line = 0;
    parsed = document.setContent(
        QString::fromLatin1(request.data(), static_cast<qsizetype>(request.size())), false,
        &message, &line);
    if (!parsed) {
        detail = "error " + message.toStdString() + " in line " + std::to_string(line);
        return;
    }
    // Decoded here, where the reader is built: the connector builds it on its own thread, and
    // the text of a document near the bound takes a second to gather and decode.
    decodedResult = decode(decoded);
}

TGUIRequestDocument::Result TGUIRequestDocument::methodName(std::string& name,
                                                            std::string& where) const {
    where.clear();
    if (!parsed) {
        where = detail;
        return notXml;
    }
    const QDomNode node = document.documentElement().namedItem(QStringLiteral("name"));
    if (node.isNull())
        return noName;
    if (!node.isElement())
        return nameNotElement;
    name = latin1(node.toElement().text());
    return ok;
}

TGUIRequestDocument::~TGUIRequestDocument() {
    wipe(decoded);
}

TGUIRequestDocument::Result TGUIRequestDocument::signatureData(std::string& data) const {
    data.clear();
    if (isEmpty)
        return empty;
    if (!parsed)
        return notXml;
    if (decodedResult == ok)
        data = decoded;
    return decodedResult;
}

TGUIRequestDocument::Result TGUIRequestDocument::decode(std::string& data) const {
    const QString text = document.documentElement()
                             .firstChildElement(QStringLiteral("params"))
                             .firstChildElement(QStringLiteral("document"))
                             .text();
    if (text.isEmpty())
        return noDocument;
    if (!decodeBase64Lines(data, latin1(text))) {
        data.clear();
        return notBase64;
    }
    return ok;
}

TGUIRequestDocument::Result TGUIRequestDocument::methodName(const std::string& request,
                                                            std::string& name,
                                                            std::string& detail) {
    return TGUIRequestDocument(request).methodName(name, detail);
}

TGUIRequestDocument::Result TGUIRequestDocument::signatureData(const std::string& request,
                                                               std::string& data) {
    return TGUIRequestDocument(request).signatureData(data);
}
