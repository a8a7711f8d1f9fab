#pragma once

#include <QDomDocument>
#include <QString>
#include <QStringList>

// The client's settings: "config.xml" in the current directory, read once at start-up into a
// document that every later read and change goes through. Only card/readername,
// browser/maxtabs and browser/tickethost below the document element mean something to the
// client; everything else is kept as it is.
class TWebDeskConfig {
public:
    // Reads and parses the file. On failure errorText holds the (untranslated) reason and the
    // document held so far is kept.
    int readConfigFile(const QString& path, QString& errorText);
    // Writes the whole document, indented by 3, through a temporary file renamed into place,
    // so a failed write never leaves a truncated file behind.
    int writeConfigFile(const QString& path) const;

    int setConfigDocument(const QDomDocument& document);
    int getConfigDocument(QDomDocument& out) const;

    QString getReaderName() const;
    int setReaderName(const QString& name);
    int getMaxTabs() const;
    // The hosts whose addresses get a ticket: the texts of the first two non-empty "tickethost"
    // elements of "browser"; none when there are none.
    QStringList getTicketHosts() const;

    // The translation file to load for a language: "fai_<language>.qm" in folder; for an empty
    // language the system locale's file, else "fai_eng.qm". Empty when there is none.
    static QString translationFile(const QString& folder, const QString& language,
                                   const QString& systemLocale);

    static constexpr const char* notFoundText = "Die Konfigurationsdatei wurde nicht gefunden";
    static constexpr const char* invalidFormatText =
        "Die Konfigurationsdatei hat ein ungültiges Format";

private:
    QDomDocument configDocument;
};
