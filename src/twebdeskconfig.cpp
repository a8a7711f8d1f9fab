#include "twebdeskconfig.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {
QDomElement path(const QDomDocument& document, std::initializer_list<const char*> names) {
    QDomNode node = document.documentElement();
    for (const char* name : names) {
        if (node.isNull())
            break;
        node = node.namedItem(name);
    }
    return node.toElement();
}
} // namespace

int TWebDeskConfig::readConfigFile(const QString& fileName, QString& errorText) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        errorText = notFoundText;
        return 0;
    }
    QDomDocument document;
    if (!document.setContent(&file, false)) {
        errorText = invalidFormatText;
        return 0;
    }
    return setConfigDocument(document);
}

int TWebDeskConfig::writeConfigFile(const QString& fileName) const {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    // The file is written as UTF-8, so an XML declaration must say so: one that names another
    // encoding would make the next start read the settings as something else.
    QDomDocument document = configDocument.cloneNode(true).toDocument();
    QDomNode first = document.firstChild();
    if (first.isProcessingInstruction() && first.nodeName() == "xml") {
        QDomProcessingInstruction declaration = first.toProcessingInstruction();
        QString data = declaration.data();
        data.replace(QRegularExpression(R"(encoding\s*=\s*(["'])[^"']*\1)"),
                     QStringLiteral("encoding=\"UTF-8\""));
        declaration.setData(data);
    }
    const QString text = document.toString(3);
    // Qt's file parser takes a few things (odd processing-instruction names) that its own
    // serialisation turns into text it then refuses: never write a file the next start
    // cannot read.
    QDomDocument check;
    if (!check.setContent(text, false))
        return 0;
    const QByteArray bytes = text.toUtf8();
    // Qt 6.4's QSaveFile commits even after a failed flush (a full disk, a size limit), which
    // would replace the old file with a cut one: flush and check first.
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return 0;
    }
    return file.commit() ? 1 : 0;
}

int TWebDeskConfig::setConfigDocument(const QDomDocument& document) {
    configDocument = document.cloneNode(true).toDocument();
    return 1;
}

int TWebDeskConfig::getConfigDocument(QDomDocument& out) const {
    if (configDocument.documentElement().isNull()) {
        out.clear();
        return 0;
    }
    out = configDocument.cloneNode(true).toDocument();
    return 1;
}

QString TWebDeskConfig::getReaderName() const {
    return path(configDocument, {"card", "readername"}).text();
}

int TWebDeskConfig::setReaderName(const QString& name) {
    if (configDocument.documentElement().isNull())
        return 0;
    QDomElement readerName = path(configDocument, {"card", "readername"});
    if (readerName.isNull())
        return 1;
    QDomNode first = readerName.firstChild();
    if (first.isText())
        first.toText().setData(name);
    else
        readerName.appendChild(configDocument.createTextNode(name));
    return 1;
}

int TWebDeskConfig::getMaxTabs() const {
    const QDomElement maxTabs = path(configDocument, {"browser", "maxtabs"});
    if (maxTabs.isNull())
        return 2;
    bool ok = false;
    const int value = maxTabs.text().toInt(&ok, 10);
    return ok ? value : 2;
}

QStringList TWebDeskConfig::getTicketHosts() const {
    const int most = 2;
    QStringList hosts;
    const QDomElement browser = path(configDocument, {"browser"});
    for (QDomElement e = browser.firstChildElement(QStringLiteral("tickethost"));
         !e.isNull() && hosts.size() < most; e = e.nextSiblingElement(QStringLiteral("tickethost")))
        if (!e.text().trimmed().isEmpty())
            hosts.append(e.text().trimmed());
    return hosts;
}

QString TWebDeskConfig::translationFile(const QString& folder, const QString& language,
                                        const QString& systemLocale) {
    const QString chosen = language.isEmpty() ? systemLocale : language;
    const QString file = folder + "/fai_" + chosen + ".qm";
    if (QFileInfo::exists(file))
        return file;
    if (language.isEmpty()) {
        const QString fallback = folder + "/fai_eng.qm";
        if (QFileInfo::exists(fallback))
            return fallback;
    }
    return {};
}
