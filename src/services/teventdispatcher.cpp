#include "teventdispatcher.h"

#include "awebdeskflows.h"
#include "webdeskevents.h"

namespace E = WebDeskEvent;
namespace S = WebDeskState;
namespace A = WebDeskAction;

namespace {
constexpr const char* readerErrorText =
    "Fehler beim Verbindungsaufbau zur Karte.\nBitte überprüfen Sie die Einstellungen";

// Why a signing or renewal request that did not happen ended, by the code that ended it; any
// other code is a plain failure. The state 0 row holds in every state.
struct Refusal {
    int code;
    int state;
    TGUIAnswerDocument::Error error;
};

constexpr Refusal refusals[] = {
    {E::pageAborted, 0, TGUIAnswerDocument::aborted},
    {E::timeOut, 0, TGUIAnswerDocument::timedOut},
    {E::stepFailed, S::signingPage, TGUIAnswerDocument::invalidSignatureRequest},
};

TGUIAnswerDocument::Error refusalOf(int code, int state) {
    for (const Refusal& r : refusals)
        if (r.code == code && (r.state == 0 || r.state == state))
            return r.error;
    return TGUIAnswerDocument::failed;
}
} // namespace

TEventDispatcher::TEventDispatcher(const TStateTables& tables, AWebDeskFlows& flows)
    : tables(tables), flows(flows) {
    addHandlers();
}

bool TEventDispatcher::handles(int state, int action) const {
    return handlers.count({state, action}) != 0;
}

void TEventDispatcher::dispatch(int code, const std::string& text) {
    const int state = flows.getState();
    if (TStateTables::isCode(code) && TStateTables::isState(state)) {
        const int action = tables.actionOf(state, code);
        if (TStateTables::isBrowserAction(action)) {
            runBrowserAction(action, text);
        } else if (state >= S::starting && state <= S::cardInfoShown && state != 11) {
            const auto handler = handlers.find({state, action});
            if (handler != handlers.end())
                handler->second(code, tables.next(state, code), text);
        }
    }
    flows.processPendingEvents();
}

void TEventDispatcher::runBrowserAction(int action, const std::string& text) {
    switch (action) {
    case A::browserMenuMode:
        flows.applyBrowserMenueMode();
        break;
    case A::browserForward:
        flows.navigateForward();
        break;
    case A::browserBack:
        flows.navigateBack();
        break;
    case A::browserHome:
        flows.navigateHome();
        break;
    case A::browserStop:
        flows.navigateStop();
        break;
    case A::browserCloseTab:
        flows.closeBrowser();
        break;
    case A::browserGoTo: {
        std::string address = text;
        if (address.empty())
            address = flows.addressLineText();
        else
            flows.setAddressLineText(address);
        flows.navigateTo(address);
        break;
    }
    case A::browserPrint:
        flows.print();
        break;
    case A::browserLocation:
        flows.setAddressLineText(text);
        break;
    default: // A::browserUnused
        break;
    }
}

// The answer to the gui server that waits for the outcome of its request. Without a connector
// it is built and dropped.
void TEventDispatcher::answerGuiServer(TGUIAnswerDocument::Error error) {
    const TGUIAnswerDocument::ErrorText answer = TGUIAnswerDocument::errorText(error);
    const std::string document = flows.makeErrorResponse(answer.number, answer.message);
    if (flows.hasGuiConnector()) {
        flows.connectorSetResponse(document);
        flows.connectorSetActivity(1);
    }
}

TEventDispatcher::GuiRequestStep TEventDispatcher::guiRequest(const std::string& name) {
    int code = 0;
    if (name == "digitalsignature")
        code = E::guiSignatureRequest;
    else if (name == "authentication")
        code = E::guiAuthenticationRequest;
    if (code == 0) {
        answerGuiServer(TGUIAnswerDocument::unknownMethod);
        return GuiRequestStep::unknownMethod;
    }
    // Only the logged-on state takes a request; anywhere else it would strand the state machine
    // and leave the gui server waiting, so it is refused at once.
    const int state = flows.getState();
    if (state != S::loggedOn) {
        answerGuiServer(TGUIAnswerDocument::failed);
        return GuiRequestStep::refused;
    }
    flows.setState(tables.next(state, code));
    return code == E::guiSignatureRequest ? GuiRequestStep::showSignatureRequest
                                          : GuiRequestStep::showRenewalPinPage;
}

void TEventDispatcher::addHandlers() {
    AWebDeskFlows& f = flows;
    const auto store = [&f](int next) { f.setState(next); };

    const Handler start = [=, &f](int, int n, const std::string&) {
        store(n);
        f.doInit();
    };
    const auto message = [=, &f](int mode) {
        return Handler([=, &f](int, int n, const std::string& text) {
            store(n);
            f.showMessage(text, mode);
        });
    };
    const Handler hint = [=, &f](int, int n, const std::string&) {
        store(n);
        f.showMessage("", 0);
    };
    const Handler readerError = [=, &f](int, int n, const std::string&) {
        std::string status;
        int statusCode = 0;
        f.getMaintenanceStatus(status, statusCode);
        if (status.empty())
            status = f.translate(readerErrorText);
        store(n);
        f.showMessage(status, 0);
    };
    const Handler wait = [=, &f](int, int n, const std::string&) {
        store(n);
        f.waitForCard();
    };
    const Handler waitInState4 = [&f](int, int, const std::string&) { f.waitForCard(); };
    const Handler settings = [=, &f](int, int n, const std::string&) {
        store(n);
        f.enableConfiguration();
    };
    const Handler identify = [=, &f](int, int n, const std::string&) {
        store(n);
        f.navigateTo(f.portalWaitPage());
        f.identifyCard();
    };
    const Handler logon = [=, &f](int, int n, const std::string&) {
        store(n);
        f.tbLogonClicked();
    };
    const auto finish = [=, &f](int mode) {
        return Handler([=, &f](int, int n, const std::string&) {
            store(n);
            f.finishSession(mode);
        });
    };
    const Handler stay = [=](int, int n, const std::string&) { store(n); };
    const Handler pinPage = [=, &f](int, int n, const std::string&) {
        store(n);
        f.initiateLogin(0);
    };
    const Handler pinChangePage = [=, &f](int, int n, const std::string&) {
        store(n);
        f.enablePINChange();
    };
    const auto leave = [=, &f](int mode) {
        return Handler([=, &f](int, int n, const std::string&) {
            store(n);
            f.logOff(mode);
        });
    };
    const Handler authenticate = [=, &f](int, int n, const std::string&) {
        store(n);
        f.doAuthentication(true);
        f.initializeCardSN();
    };
    const auto loggedIn = [=, &f](int mode) {
        return Handler([=, &f](int, int n, const std::string&) {
            store(n);
            f.activateLoggedInMode(mode);
        });
    };
    const Handler connector = [=, &f](int, int n, const std::string&) {
        store(n);
        if (!f.hasGuiConnector())
            return;
        std::string parole;
        if (f.getGuiRequestParole(parole) == 1)
            f.connectorSetParole(parole);
        f.connectorSetActivity(100);
        f.connectorStart();
    };
    const Handler cardInfo = [=, &f](int, int n, const std::string&) {
        store(n);
        f.cardInfo();
    };
    const Handler signRequest = [=, &f](int, int n, const std::string& text) {
        store(n);
        f.enableSignature(text, 0);
    };
    const Handler sign = [=, &f](int, int n, const std::string&) {
        store(n);
        f.doSign();
    };
    const Handler saveSettings = [=, &f](int, int n, const std::string& text) {
        store(n);
        f.changeConfiguration(text);
    };
    const Handler renew = [=, &f](int, int n, const std::string&) {
        store(n);
        f.renewAuthentication();
    };
    const Handler changePIN = [=, &f](int, int n, const std::string&) {
        store(n);
        f.doPINChange();
    };
    const auto refuseRequest = [=, this, &f](int state) {
        return Handler([=, this, &f](int code, int n, const std::string&) {
            store(n);
            answerGuiServer(refusalOf(code, state));
            f.activateLoggedInMode(1);
        });
    };
    const auto failRequest = [=, this, &f](bool thenFinish) {
        return Handler([=, this, &f](int, int n, const std::string&) {
            store(n);
            answerGuiServer(TGUIAnswerDocument::failed);
            if (thenFinish)
                f.finishSession(1);
            else
                f.showMessage("", 0);
        });
    };

    handlers = {
        {{S::starting, A::start}, start},
        {{S::starting, A::reportError}, message(0)},
        {{S::starting, A::reportStartError}, message(3)},
        {{S::initialised, A::reportError}, message(1)},
        {{S::initialised, A::waitForCard}, wait},
        {{S::error, A::showSettings}, settings},
        {{S::waitingForCard, A::reportError}, readerError},
        {{S::waitingForCard, A::identifyCard}, identify},
        {{S::waitingForCard, A::stay}, waitInState4},
        {{S::waitingForCard, A::showSettings}, settings},
        {{S::identifying, A::reportError}, hint},
        {{S::identifying, A::toCardReady}, logon},
        {{S::identifying, A::finishSession}, finish(0)},
        {{S::identifying, A::stay}, stay},
        {{S::cardReady, A::reportError}, hint},
        {{S::cardReady, A::showPinPage}, pinPage},
        {{S::cardReady, A::finishSession}, finish(0)},
        {{S::cardReady, A::showPinChangePage}, pinChangePage},
        {{S::logonPinPage, A::reportError}, hint},
        {{S::logonPinPage, A::toCardReady}, leave(2)},
        {{S::logonPinPage, A::authenticate}, authenticate},
        {{S::logonPinPage, A::finishSession}, finish(0)},
        {{S::authenticating, A::toCardReady}, leave(2)},
        {{S::authenticating, A::loggedOn}, loggedIn(0)},
        {{S::authenticating, A::finishSession}, finish(0)},
        {{S::finishingSession, A::reportError}, message(0)},
        {{S::finishingSession, A::waitForCard}, wait},
        {{S::finishingSession, A::stay}, stay},
        {{S::loggedOn, A::reportError}, message(0)},
        {{S::loggedOn, A::toCardReady}, leave(0)},
        {{S::loggedOn, A::finishSession}, finish(1)},
        {{S::loggedOn, A::startGuiConnector}, connector},
        {{S::loggedOn, A::showPinChangePage}, pinChangePage},
        {{S::loggedOn, A::showCardInfo}, cardInfo},
        {{S::signingPage, A::backToLoggedOn}, refuseRequest(S::signingPage)},
        {{S::signingPage, A::finishSession}, finish(1)},
        {{S::signingPage, A::sign}, sign},
        {{S::signing, A::backToLoggedOn}, loggedIn(1)},
        {{S::signing, A::finishSession}, finish(1)},
        {{S::signing, A::showSignatureRequest}, signRequest},
        {{S::settingsPage, A::finishSession}, finish(0)},
        {{S::settingsPage, A::saveSettings}, saveSettings},
        {{S::savingSettings, A::finishSession}, finish(0)},
        {{S::renewing, A::toCardReady}, leave(2)},
        {{S::renewing, A::loggedOn}, loggedIn(2)},
        {{S::renewing, A::finishSession}, finish(1)},
        {{S::renewalPinPage, A::reportError}, failRequest(false)},
        {{S::renewalPinPage, A::authenticate}, renew},
        {{S::renewalPinPage, A::loggedOn}, refuseRequest(S::renewalPinPage)},
        {{S::renewalPinPage, A::finishSession}, failRequest(true)},
        {{S::pinChangePage, A::toCardReady}, leave(2)},
        {{S::pinChangePage, A::finishSession}, finish(0)},
        {{S::pinChangePage, A::changePin}, changePIN},
        {{S::changingPin, A::toCardReady}, leave(2)},
        {{S::changingPin, A::finishSession}, finish(0)},
        {{S::loggedOnPinChangePage, A::backToLoggedOn}, loggedIn(1)},
        {{S::loggedOnPinChangePage, A::finishSession}, finish(1)},
        {{S::loggedOnPinChangePage, A::changePin}, changePIN},
        {{S::loggedOnChangingPin, A::backToLoggedOn}, loggedIn(1)},
        {{S::loggedOnChangingPin, A::finishSession}, finish(1)},
        {{S::cardInfoShown, A::backToLoggedOn}, loggedIn(1)},
        {{S::cardInfoShown, A::finishSession}, finish(1)},
        {{S::cardInfoShown, A::showCardInfo}, cardInfo},
    };
}
