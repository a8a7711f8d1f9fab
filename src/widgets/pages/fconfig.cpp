/*
 * Lets the user pick a card reader and hands the choice on as a small XML document. fillReaderList
 * has to run first to fill the combo box and preselect the configured reader. Accepting builds
 * configDocument from the template and posts pageOk; the receiver then fetches a copy through
 * getConfigDocument. Aborting posts pageAborted and leaves the document alone.
 */
#include "fconfig.h"

#include "anotifier.h"
#include "pxtoolbox.h"
#include "tdevicemanager.h"
#include "tpagebackground.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QApplication>

// The path card/readername must match the one PBOk_clicked walks: on a missing element its
// appendChild does nothing and the chosen name would be lost.
const QString FConfig::configTemplate =
    QStringLiteral("<!DOCTYPE config><config><server><portal><host/><port/></portal></server>"
                   "<card><readername/></card></config>");

FConfig::FConfig(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FConfig"));
    setupUi(this);
    TPageBackground::apply(this, loadPixmap(QStringLiteral("veskor_bg.png")));
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(719, 601)));
    connect(PBOk, &QPushButton::clicked, this, &FConfig::PBOk_clicked);
    connect(PBAbort, &QPushButton::clicked, this, &FConfig::PBAbort_clicked);
}

FConfig::~FConfig() = default;

// Only reads config, but empties the page's own document, so an earlier choice is gone until the
// user accepts again.
int FConfig::fillReaderList(QDomDocument& config) {
    TDeviceManager deviceManager;
    configDocument.clear();
    CBReader->clear();
    // Missing elements give null nodes whose text is empty, so an incomplete configuration counts
    // as no configured reader.
    const QString configured = config.documentElement()
                                   .firstChildElement(QStringLiteral("card"))
                                   .firstChildElement(QStringLiteral("readername"))
                                   .text();
    const std::vector<std::string> readers = deviceManager.getDeviceList();
    QString firstReader;
    if (readers.empty()) {
        ANotifier::information(this, tr("Information"),
                               tr("Es konnte kein Chipkartenleser gefunden werden"));
    } else {
        for (const std::string& reader : readers)
            CBReader->addItem(stringToQString(reader));
        firstReader = stringToQString(readers.front());
        CBReader->setInsertPolicy(QComboBox::NoInsert);
        // Accepting the page unchanged must keep the configured reader, not the first one.
        const int configuredIndex = CBReader->findText(configured, Qt::MatchExactly);
        if (!configured.isEmpty() && configuredIndex >= 0)
            CBReader->setCurrentIndex(configuredIndex);
    }
    // The label shows the configured name even if that reader is not connected. With readers "A"
    // and "B", a configured "B" selects index 1; a configured "C" leaves "A" selected while the
    // label says "C".
    TLCurrentReader->setText(configured.isEmpty() ? firstReader : configured);
    return 1;
}

void FConfig::getConfigDocument(QDomDocument& doc) {
    // QDomDocument copies share their nodes, so a plain assignment would let the caller's changes
    // reach this page's document; the deep clone prevents that.
    doc = configDocument.cloneNode(true).toDocument();
}

QPixmap FConfig::loadPixmap(QString fileName) {
    return QPixmap(fileName);
}

void FConfig::PBAbort_clicked() {
    if (!parent()) {
        ANotifier::critical(this, tr("Information"),
                            tr("Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)"));
        return;
    }
    // Unlike a direct send, posting returns at once and Qt deletes the event after delivery, which
    // is why it is allocated with new.
    QApplication::postEvent(parent(), new TPXUserEvent(WebDeskEvent::pageAborted, QString()));
}

void FConfig::PBOk_clicked() {
    // Starting from the template each time keeps a second click from appending another name to the
    // first.
    configDocument.setContent(configTemplate);
    const QString reader = CBReader->currentText();
    configDocument.documentElement()
        .firstChildElement(QStringLiteral("card"))
        .firstChildElement(QStringLiteral("readername"))
        .appendChild(configDocument.createTextNode(reader));
    // Without a reader no event is posted and the page stays as it is, with the document holding
    // an empty name.
    if (reader.isEmpty()) {
        ANotifier::information(this, tr("Information"),
                               tr("Es konnte kein Chipkartenleser gefunden werden"));
        return;
    }
    auto* event = new TPXUserEvent(WebDeskEvent::pageOk, QString());
    // The event carries the bare template, not the chosen reader; the choice is only in
    // configDocument.
    event->setText(configTemplate);
    QApplication::postEvent(parent(), event);
}

void FConfig::languageChange() {
    retranslateUi(this);
}
