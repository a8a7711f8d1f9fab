#include "talmwebdesk.h"

#include "acryptocard.h"
#include "fdefaultwebscreen.h"
#include "tdevicemanager.h"
#include "tpxconstructorexception.h"
#include "tpxuserevent.h"
#include "tstarttrace.h"
#include "webdeskevents.h"

#include <QCoreApplication>

#include <algorithm>

TALMWebDesk::TALMWebDesk(QWidget* parent, const char* name, Qt::WindowFlags fl,
                         const QString& startPage)
    : FWebDesk(parent, name, fl, startPage), startPageArgument(startPage) {}

TALMWebDesk::~TALMWebDesk() {
    closeCard();
}

void TALMWebDesk::setLaunchArgument(std::string argument) {
    launchArgument = std::move(argument);
}

void TALMWebDesk::setPortalServerArgument(std::string host, int port) {
    portalServerHost = std::move(host);
    portalServerPort = port;
}

void TALMWebDesk::setStartPageArgument(QString url) {
    startPageArgument = std::move(url);
}

void TALMWebDesk::splitPortalAddress(const QString& text, std::string& host, int& port) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString hostText = colon < 0 ? text : text.left(colon);
    const QString portText = colon < 0 ? text : text.mid(colon + 1);
    bool ok = false;
    port = portText.toInt(&ok, 10);
    if (!ok)
        port = 0;
    host = hostText.toLatin1().toStdString();
}

std::vector<std::string> TALMWebDesk::readerNames() {
    TDeviceManager devices;
    devices.updateDeviceList();
    return devices.getDeviceList();
}

void TALMWebDesk::doInit() {
    TStartTrace::mark("start step");
    captionText = QStringLiteral("Haldenfeld");
    setPortalServer(QString::fromStdString(portalServerHost), portalServerPort, 1);
    setStartPageURL(startPageArgument);
    fDefaultWebScreen->setStartPage(startPageArgument);
    // The first tab opened at the launcher's start page when the window was made: its load is
    // under way, and the same load again would only start it over.
    if (!startPageArgument.isEmpty() && startPageArgument != firstTabURL)
        fDefaultWebScreen->navigateTo(startPageArgument);
    firstTabURL.clear();
    fDefaultWebScreen->storeTabWidgetSize();
    fDefaultWebScreen->setLaunchArgument(launchArgument);

    const std::vector<std::string> readers = readerNames();
    TStartTrace::mark("readers listed");
    const std::string configured = getReaderName().toLatin1().toStdString();
    int code = WebDeskEvent::stepFailed;
    QString text;
    std::string chosen;
    if (readers.empty()) {
        showReaderError(text, 1);
    } else if (std::find(readers.begin(), readers.end(), configured) != readers.end()) {
        chosen = configured;
        code = WebDeskEvent::stepDone;
    } else if (readers.size() == 1) {
        chosen = readers.front();
        code = WebDeskEvent::stepDone;
    } else {
        QString unused;
        showReaderError(unused, 2);
    }
    if (code == WebDeskEvent::stepDone)
        setReaderName(QString::fromLatin1(chosen.c_str()));
    postToSelf(code, text);
    if (code == WebDeskEvent::stepDone) {
        // The card watch watches the reader found here from its first cycle on. Without the name,
        // a cycle that came before the wait for a card names it (a busy window takes its time for
        // that) would look for a card in any reader and, finding none, report the reader failed.
        maintenanceSetReaderName(chosen);
        maintenanceSetEnabled(1);
    }
}

int TALMWebDesk::openCard(int* identified, QString& errorText) {
    if (identified)
        *identified = 0;
    // A card object left from an earlier open still points at its device: give it back first.
    closeCard();
    QString text;
    try {
        const int result = cardManager.openCryptoCard(&card, cardDevice, 0);
        const int recognised = cardManager.getCardIdentified();
        if (identified)
            *identified = recognised;
        if (result) {
            int length = 0;
            if (!card->getPINLength(length))
                length = 0;
            setPINLength(true, length);
            return result;
        }
        showReaderError(text, recognised == 0 ? 4 : 5);
    } catch (TPXConstructorException& e) {
        std::string message;
        e.getMessage(message);
        text = QString::fromStdString(message);
        showReaderError(text, 3);
    } catch (...) {
        showReaderError(text, 3);
    }
    errorText = text;
    return 0;
}

int TALMWebDesk::closeCard() {
    int result = 1;
    try {
        if (card)
            result = cardManager.closeCryptoCard(&card);
        setPINLength(false, 0);
    } catch (...) {
        QString text;
        showReaderError(text, 3);
        return 0;
    }
    return result;
}
