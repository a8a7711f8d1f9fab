/*
 * Reads a card with the caller's PIN, shows its holder, issuer and certificate data, and checks
 * the CA's signature over the certificate. The constructor builds the form and picks a reader;
 * doInit then clears the fields, runs readCard and shows the error text it returns, if there is
 * one. readCard fills the page as it goes, so after a failure the values read up to that point
 * stay visible. The abort button notifies the parent and records an event code that getPXEvent
 * hands out.
 */
#include "fcardinfo.h"

#include "acryptocard.h"
#include "adevice.h"
#include "anotifier.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "pxwipe.h"
#include "tdevicemanager.h"
#include "tpagebackground.h"
#include "tpxcerttypev1.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QDebug>

#include <map>
#include <vector>

namespace {

using StringMap = std::map<std::string, std::string>;

QString latin1(const std::string& text) {
    return stringToQString(text);
}

// Looks the key up without inserting it; a missing key gives an empty string, so its line on the
// page just stays blank.
QString entry(const StringMap& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? QString() : latin1(found->second);
}

} // namespace

FCardInfo::FCardInfo(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FCardInfo"));
    setupUi(this);
    TPageBackground::apply(this, loadPixmap(QStringLiteral("veskor_bg.png")));
    QFont pageFont = font();
    pageFont.setFamily(QStringLiteral("Arial"));
    setFont(pageFont);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(806, 601)));
    connect(pb_abort, &QPushButton::clicked, this, &FCardInfo::pb_abort_clicked);
    findReader();
}

FCardInfo::~FCardInfo() {
    destroy();
}

// A file that cannot be loaded gives a null pixmap, not an error. The constructor's call runs this
// version even for a subclass, since overrides are not active yet at that point.
QPixmap FCardInfo::loadPixmap(QString fileName) {
    return QPixmap(fileName);
}

// Takes the first reader in the device list. With no reader the name stays empty and the user is
// told, but the page is still built.
void FCardInfo::findReader() {
    TDeviceManager deviceManager;
    readerName = QString();
    const std::vector<std::string> readers = deviceManager.getDeviceList();
    if (readers.empty()) {
        ANotifier::critical(this, QString(),
                            tr("Es konnte kein Chipkartenleser gefunden werden.\n"));
        return;
    }
    readerName = latin1(readers.front());
}

void FCardInfo::pb_abort_clicked() {
    const QString caption = tr("Info Card");
    if (!parent())
        ANotifier::critical(this, caption,
                            tr("Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)"));
    qDebug() << "authentication input aborted";
    if (parent()) {
        // sendEvent delivers before it returns and does not take ownership, so the event can live
        // on the stack. The parent's handler therefore runs before setPXEvent below stores the new
        // code, and getPXEvent called from that handler still gives the previous one.
        TPXUserEvent event(WebDeskEvent::pageAborted, QString());
        QApplication::sendEvent(parent(), &event);
    }
    setPXEvent(10, QString());
}

void FCardInfo::setPXEvent(int pxEvent, QString message) {
    lastEventCode = pxEvent;
    lastEventText = std::move(message);
}

// Keeps only the pointer to the card, which must stay valid while readCard uses it. The pin is a
// by-value copy, so the wipe below concerns this copy and not the caller's string.
void FCardInfo::doInit(std::string pin, ACryptoCard* cardType) {
    setFont(QFont(QStringLiteral("MS Shell Dlg-8"), 8));
    currentCard = cardType;
    // Values of an earlier card must not remain, because readCard can return before it has set
    // every field.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->setText(QString());
    tb_cert->setText(QString());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // readCard reports by return value and opens no message box itself, so each of its returns
    // passes through the wipe and the cursor reset below.
    const QString error = readCard(pin);
    wipe(pin);
    if (!error.isEmpty())
        ANotifier::critical(this, QStringLiteral("Haldenfeld"), error);
    QApplication::restoreOverrideCursor();
}

QString FCardInfo::readCard(const std::string& pin) {
    TDeviceManager deviceManager;
    TPXCertTypeV1 certReader;
    StringMap cardData;
    StringMap certFields;

    // The device only proves that the reader answers; it is closed again with the manager's
    // work done.
    ADevice* device = nullptr;
    // The result is kept in a flag so that closeDevice runs whether or not the reader could be
    // opened.
    const bool readerOpen = deviceManager.openDevice(&device, qstringToString(readerName)) != 0;
    TDeviceManager::closeDevice(&device);
    if (!readerOpen)
        return QStringLiteral("Es konnte keine Verbindung zum Leser aufgebaut werden.");
    // A null card from the caller is reported in the same way as a card that does not open.
    if (!currentCard || !currentCard->open())
        return QStringLiteral(
                   "Es konnte keine Verbindung zur Chipkarte aufgebaut werden (Leser: ") +
               readerName + QStringLiteral(").");

    QString error;
    if (!currentCard->verifyPIN(pin, ""))
        error = QStringLiteral("Das Verifizieren der PIN ist fehlgeschlagen.\n");
    if (!currentCard->readCertificate(cardData))
        return error + QStringLiteral("Lesen der Zertifikatsdaten-Daten fehlgeschlagen.");

    // A missing "certString" entry gives an empty string here, which then goes to the parser like
    // any other text. The same string is hashed further down, so the signature check covers the
    // text that the displayed fields were parsed from.
    const std::string certString = cardData["certString"];
    if (!certReader.certStringToMap(certString, certFields))
        return QStringLiteral("Analyse der Zertifikatsdaten fehlgeschlagen.");
    printMap(certFields);

    // Pairs each line of the form with its key in certFields. The keys must match the spelling
    // certStringToMap uses; a key that is not found blanks its line without an error.
    const std::pair<QLineEdit*, const char*> certLines[] = {
        {le_certVersion, "version"},
        {le_certSN, "certSerialNr"},
        {le_certValidSince, "validSince"},
        {le_certValidUntil, "validUntil"},
        {le_certTimeZone, "VALID_TIME_ZONE"},
        {le_issuerCountry, "ISSUER_COUNTRY_NAME"},
        {le_issuerOrg, "ISSUER_ORG_NAME"},
        {le_issuerUnit, "ISSUER_ORG_UNIT"},
        {le_issuerSN, "ISSUER_SERIAL_NR"},
        {le_issuerCN, "ISSUER_COMMON_NAME"},
        {le_caAlgo, "CERT_ALGO"},
        {le_caPadding, "CERT_PADDING"},
        {le_caKeyLen, "CERT_KEY_LENGTH"},
        {le_subjectCountry, "SUBJECT_COUNTRY_NAME"},
        {le_subjectOrg, "SUBJECT_ORG_NAME"},
        {le_subjectUnit, "SUBJECT_ORG_UNIT"},
        {le_subjectTitle, "subjectTitle"},
        {le_subjectSN, "subjectID"},
        {le_subjectCN, "subjectCommonName"},
        {le_pkAlgo, "PK_ALGO"},
        {le_pkPadding, "PK_PADDING"},
        {le_pkKeyLen, "PK_KEY_LENGTH"},
    };
    for (const auto& [line, key] : certLines)
        line->setText(entry(certFields, key));

    std::string cardSN;
    if (!currentCard->getCardSN(cardSN))
        return QStringLiteral("Lesen der Kartenseriennummer fehlgeschlagen.");
    lineEdit_cardSN_2->setText(latin1(cardSN));

    // The token data goes into the same map as the certificate data, so later lookups in cardData
    // can draw on both reads.
    if (!currentCard->readTokenInfo(cardData))
        return QStringLiteral("Lesen der Daten zur Karten-Identifizierung fehlgeschlagen.");
    lineEdit_cardType_2->setText(entry(cardData, "tokenID"));
    lineEdit_issuer_2->setText(entry(cardData, "issuerID"));

    // The CA's modulus and exponent serve twice: they are shown in the text box and used to verify
    // the signature.
    std::string caMod;
    std::string caExp;
    if (!currentCard->readCAKey(caMod, caExp))
        return QStringLiteral("Lesen des öffentlichen Schlüssels der CA fehlgeschlagen");
    printMap(certFields);
    printMap(cardData);

    // setText starts the report afresh and each append adds a paragraph. The heading of the test
    // is added before the test runs, so if the test fails the report ends with that heading and
    // the reason appears in the message box.
    tb_cert->setText(QStringLiteral("Zertifikat: \n") + entry(cardData, "cert"));
    tb_cert->append(QStringLiteral("\nÖffentlicher Schlüssel des Empfängers\nModulus: \n") +
                    entry(certFields, "pkMod"));
    tb_cert->append(QStringLiteral("Exponent: \n") + entry(certFields, "pkExp"));
    tb_cert->append(QStringLiteral("\nÖffentlicher Schlüssel der CA (Version ") +
                    entry(cardData, "caKeyVersion") + QStringLiteral("):\nModulus: \n") +
                    latin1(caMod));
    tb_cert->append(QStringLiteral("Exponent: \n") + latin1(caExp));
    tb_cert->append(QStringLiteral("\n Test des Zertifikats: "));

    std::string hash;
    // An exception leaving this function would skip the wipe and the cursor reset in doInit, so it
    // is turned into an error text here and around the verification.
    try {
        hash = calculateSHA1Hex(certString);
    } catch (...) {
        return QStringLiteral("Fehler beim hashen. Zertifikat kann nicht geprüft werden.");
    }
    int verified = 0;
    try {
        verified = verifyRSASignature(hash, cardData["cert"], caMod, caExp);
    } catch (...) {
        return QStringLiteral(" Ausnahmefehler. Das Zertifikat kann nicht geprüft werden.");
    }
    // Zero is both the starting value and the result for a signature that does not match.
    if (verified == 0)
        return QStringLiteral(" Fehler!!! \nDas Zertifikat wurde nicht verifiziert!");
    tb_cert->append(QStringLiteral("Das Zertifikat ist in Ordnung. \n(Verifizierung mit dem "
                                   "öffentl. Schlüssel der CA erfolgreich.) "));
    currentCard->close();
    return QString();
}

// Clears the card data as well as renewing the form's texts, so after a language change the page
// stays empty until doInit runs again.
void FCardInfo::languageChange() {
    retranslateUi(this);
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->setText(QString());
    tb_cert->setText(QString());
}

// Cuts the connections made from this page's own signals; those in which it is the receiver, such
// as the abort button's, are not affected. The destructor calls it, and it can also be called
// earlier.
void FCardInfo::destroy() {
    qDebug() << "destroying FCardInfo";
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}
