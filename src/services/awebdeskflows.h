#pragma once

#include "webdeskevents.h"

#include <string>

// What the event dispatcher drives: the main window's state accessors, its flow methods, the
// web screen's navigation, the maintenance thread and the gui-server connector. The window
// implements it; tests drive the dispatcher with a recording implementation. Texts are UTF-8.
class AWebDeskFlows {
public:
    virtual ~AWebDeskFlows() = default;

    virtual int getState() = 0;
    virtual void setState(int state) = 0;

    // Flow methods of the window; each reports its outcome by posting the next event.
    virtual void doInit() = 0;
    virtual void showMessage(const std::string& text, WebDeskMessage::Mode mode) = 0;
    virtual void tbLogonClicked() = 0;
    virtual void waitForCard() = 0;
    virtual void identifyCard() = 0;
    virtual void initiateLogin(int timeout) = 0;
    virtual void doAuthentication(bool doPostEvent) = 0;
    virtual void activateLoggedInMode(WebDeskLoggedIn::Mode mode) = 0;
    virtual void renewAuthentication() = 0;
    virtual void logOff(WebDeskLogOff::Mode mode) = 0;
    virtual void finishSession(WebDeskFinish::Mode mode) = 0;
    virtual void enableConfiguration() = 0;
    virtual void changeConfiguration(const std::string& data) = 0;
    virtual void enableSignature(const std::string& bufferToSign, int timeout) = 0;
    virtual void doSign() = 0;
    virtual void enablePINChange() = 0;
    virtual void doPINChange() = 0;
    virtual void cardInfo() = 0;
    virtual void applyBrowserMenueMode() = 0;
    virtual std::string makeErrorResponse(int errorNo, const std::string& message) = 0;

    // The web screen and the toolbar's address line.
    virtual void navigateForward() = 0;
    virtual void navigateBack() = 0;
    virtual void navigateHome() = 0;
    virtual void navigateStop() = 0;
    virtual void closeBrowser() = 0;
    virtual void navigateTo(const std::string& address) = 0;
    virtual void print() = 0;
    virtual int getGuiRequestParole(std::string& parole) = 0;
    virtual std::string addressLineText() = 0;
    virtual void setAddressLineText(const std::string& text) = 0;
    // "https://" + the portal's web host + "/veskor/wait/"
    virtual std::string portalWaitPage() = 0;

    // The maintenance thread.
    virtual void getMaintenanceStatus(std::string& text, int& code) = 0;
    virtual void initializeCardSN() = 0;

    // The gui-server connector; the connector calls do nothing when there is none. Its
    // inactivity time-outs are those of GuiConnectorActivity.
    virtual bool hasGuiConnector() = 0;
    virtual void connectorSetParole(const std::string& parole) = 0;
    virtual void connectorSetActivity(int seconds) = 0;
    virtual void connectorSetResponse(const std::string& document) = 0;
    virtual void connectorStart() = 0;

    // The window's translation of one of its own texts, as UTF-8.
    virtual std::string translate(const char* sourceText) = 0;
    // Lets pending GUI events run once; the dispatcher does it after every event.
    virtual void processPendingEvents() = 0;
};
