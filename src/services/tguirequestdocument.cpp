/*
 * Takes a request body apart in its constructor and only hands out copies afterwards. The
 * constructor checks the bounds, parses the XML and stores two separate results, one for the name
 * and one for the decoded data, so a request without a document still yields its method name. The
 * accessors read that stored state, change nothing in the reader and may be called in any order.
 */
#include "tguirequestdocument.h"

#include "pxwipe.h"

#include "pxcrypto.h"
#include "pxxmlguard.h"

#include <QDomDocument>
#include <QString>

namespace {
std::string latin1(const QString& text) {
    QByteArray bytes = text.toLatin1();
    std::string out(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // This array is a second copy of the text, and its destructor alone would free it with the
    // bytes still in it.
    wipe(bytes);
    return out;
}

TGUIRequestDocument::Result readName(const QDomDocument& document, std::string& name) {
    const QDomNode node = document.documentElement().namedItem(QStringLiteral("name"));
    if (node.isNull())
        return TGUIRequestDocument::noName;
    // namedItem matches direct children of any node type: a processing instruction with the target
    // "name" ends here.
    if (!node.isElement())
        return TGUIRequestDocument::nameNotElement;
    name = latin1(node.toElement().text());
    return TGUIRequestDocument::ok;
}

TGUIRequestDocument::Result decode(const QDomDocument& document, std::string& data) {
    // A missing element gives a null one whose text is empty, so no params, no document and an
    // empty document all end as noDocument.
    QString text = document.documentElement()
                       .firstChildElement(QStringLiteral("params"))
                       .firstChildElement(QStringLiteral("document"))
                       .text();
    if (text.isEmpty())
        return TGUIRequestDocument::noDocument;
    std::string base64 = latin1(text);
    wipe(text);
    // Decoded in place: data takes over the buffer of the Base64 text.
    if (!decodeBase64Lines(data, std::move(base64))) {
        // data may already own the text's buffer, so a failed decode must not leave part of it
        // with the caller.
        wipe(data);
        return TGUIRequestDocument::notBase64;
    }
    return TGUIRequestDocument::ok;
}
} // namespace

TGUIRequestDocument::TGUIRequestDocument(const std::string& request) : isEmpty(request.empty()) {
    // Checked on the raw bytes, before the conversion to UTF-16 doubles them: a 16 MiB body
    // becomes 32 MiB of text.
    if (!xmlWithinBounds(request, mostBytes)) {
        detail = "error document beyond the bounds of a request in line 0";
        return;
    }
    QString text = QString::fromLatin1(request.data(), static_cast<qsizetype>(request.size()));
    QDomDocument document;
    QString message;
    int line = 0;
    // Namespace processing is off, so names compare as written: an element x:name is not taken for
    // name.
    parsed = document.setContent(text, false, &message, &line);
    wipe(text);
    if (!parsed) {
        detail = "error " + message.toStdString() + " in line " + std::to_string(line);
        return;
    }
    nameResult = readName(document, name);
    // Decoded here, where the reader is built: the connector builds it on its own thread, and
    // the text of a document near the bound takes a second to gather and decode.
    decodedResult = decode(document, decoded);
}

TGUIRequestDocument::~TGUIRequestDocument() {
    wipe(decoded);
}

TGUIRequestDocument::Result TGUIRequestDocument::methodName(std::string& out,
                                                            std::string& where) const {
    where.clear();
    if (!parsed) {
        where = detail;
        return notXml;
    }
    // On any other result out keeps the caller's value.
    if (nameResult == ok)
        out = name;
    return nameResult;
}

TGUIRequestDocument::Result TGUIRequestDocument::signatureData(std::string& data) const {
    data.clear();
    // An empty body does not parse either, so it must be told apart before the test of parsed.
    if (isEmpty)
        return empty;
    if (!parsed)
        return notXml;
    if (decodedResult == ok)
        data = decoded;
    return decodedResult;
}

TGUIRequestDocument::Result TGUIRequestDocument::methodName(const std::string& request,
                                                            std::string& name,
                                                            std::string& detail) {
    return TGUIRequestDocument(request).methodName(name, detail);
}

TGUIRequestDocument::Result TGUIRequestDocument::signatureData(const std::string& request,
                                                               std::string& data) {
    // The temporary reader wipes its own decoded copy on return; the copy in data is the caller's
    // to wipe.
    return TGUIRequestDocument(request).signatureData(data);
}
