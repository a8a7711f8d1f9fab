#include "teventdispatcher.h"

#include "awebdeskflows.h"
#include "webdeskevents.h"

#include <optional>

namespace E = WebDeskEvent;
namespace S = WebDeskState;
namespace A = WebDeskAction;
namespace Message = WebDeskMessage;
namespace LogOff = WebDeskLogOff;
namespace Finish = WebDeskFinish;
namespace LoggedIn = WebDeskLoggedIn;

namespace {
constexpr const char* readerErrorText =
    "Fehler beim Verbindungsaufbau zur Karte.\nBitte überprüfen Sie die Einstellungen";

// The PIN and signing pages the state machine puts up count no time down.
constexpr int noCountdown = 0;
// What the web screen's getGuiRequestParole returns when a page left a parole.
constexpr int paroleKept = 1;

// Why a signing or renewal request that did not happen ended, by the code that ended it; any
// other code is a plain failure. A row without a state holds in every state.
struct Refusal {
    int code;
    std::optional<int> state;
    TGUIAnswerDocument::Error error;
};

constexpr std::optional<int> anyState = std::nullopt;

constexpr Refusal refusals[] = {
    {E::pageAborted, anyState, TGUIAnswerDocument::aborted},
    {E::timeOut, anyState, TGUIAnswerDocument::timedOut},
    {E::stepFailed, S::signingPage, TGUIAnswerDocument::invalidSignatureRequest},
};

TGUIAnswerDocument::Error refusalOf(int code, int state) {
    for (const Refusal& r : refusals)
        if (r.code == code && (r.state == anyState || *r.state == state))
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
        } else if (state >= S::starting && state <= S::cardInfoShown && state != S::withoutCells) {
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
        flows.connectorSetActivity(GuiConnectorActivity::closingSeconds);
    }
}

TEventDispatcher::GuiRequestStep TEventDispatcher::guiRequest(const std::string& name) {
    std::optional<int> code;
    if (name == "digitalsignature")
        code = E::guiSignatureRequest;
    else if (name == "authentication")
        code = E::guiAuthenticationRequest;
    if (!code) {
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
    flows.setState(tables.next(state, *code));
    return *code == E::guiSignatureRequest ? GuiRequestStep::showSignatureRequest
                                           : GuiRequestStep::showRenewalPinPage;
}

void TEventDispatcher::addHandlers() {
    AWebDeskFlows& f = flows;
    const auto store = [&f](int next) { f.setState(next); };

    const Handler start = [=, &f](int, int n, const std::string&) {
        store(n);
        f.doInit();
    };
    const auto message = [=, &f](Message::Mode mode) {
        return Handler([=, &f](int, int n, const std::string& text) {
            store(n);
            f.showMessage(text, mode);
        });
    };
    const Handler hint = [=, &f](int, int n, const std::string&) {
        store(n);
        f.showMessage("", Message::boxThenStartPage);
    };
    const Handler readerError = [=, &f](int, int n, const std::string&) {
        std::string status;
        int statusCode = 0;
        f.getMaintenanceStatus(status, statusCode);
        if (status.empty())
            status = f.translate(readerErrorText);
        store(n);
        f.showMessage(status, Message::boxThenStartPage);
    };
    const Handler wait = [=, &f](int, int n, const std::string&) {
        store(n);
        f.waitForCard();
    };
    // A card removed while the client waits for one: it waits on, in the state it is in.
    const Handler waitOn = [&f](int, int, const std::string&) { f.waitForCard(); };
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
    const auto finish = [=, &f](Finish::Mode mode) {
        return Handler([=, &f](int, int n, const std::string&) {
            store(n);
            f.finishSession(mode);
        });
    };
    const Handler stay = [=](int, int n, const std::string&) { store(n); };
    const Handler pinPage = [=, &f](int, int n, const std::string&) {
        store(n);
        f.initiateLogin(noCountdown);
    };
    const Handler pinChangePage = [=, &f](int, int n, const std::string&) {
        store(n);
        f.enablePINChange();
    };
    const auto leave = [=, &f](LogOff::Mode mode) {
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
    const auto loggedIn = [=, &f](LoggedIn::Mode mode) {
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
        if (f.getGuiRequestParole(parole) == paroleKept)
            f.connectorSetParole(parole);
        f.connectorSetActivity(GuiConnectorActivity::busySeconds);
        f.connectorStart();
    };
    const Handler cardInfo = [=, &f](int, int n, const std::string&) {
        store(n);
        f.cardInfo();
    };
    const Handler signRequest = [=, &f](int, int n, const std::string& text) {
        store(n);
        f.enableSignature(text, noCountdown);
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
            f.activateLoggedInMode(LoggedIn::backFromPage);
        });
    };
    const auto failRequest = [=, this, &f](bool thenFinish) {
        return Handler([=, this, &f](int, int n, const std::string&) {
            store(n);
            answerGuiServer(TGUIAnswerDocument::failed);
            if (thenFinish)
                f.finishSession(Finish::closeWindow);
            else
                f.showMessage("", Message::boxThenStartPage);
        });
    };

    handlers = {
        {{S::starting, A::start}, start},
        {{S::starting, A::reportError}, message(Message::boxThenStartPage)},
        {{S::starting, A::reportStartError}, message(Message::infoPage)},
        {{S::initialised, A::reportError}, message(Message::box)},
        {{S::initialised, A::waitForCard}, wait},
        {{S::error, A::showSettings}, settings},
        {{S::waitingForCard, A::reportError}, readerError},
        {{S::waitingForCard, A::identifyCard}, identify},
        {{S::waitingForCard, A::stay}, waitOn},
        {{S::waitingForCard, A::showSettings}, settings},
        {{S::identifying, A::reportError}, hint},
        {{S::identifying, A::toCardReady}, logon},
        {{S::identifying, A::finishSession}, finish(Finish::nextCard)},
        {{S::identifying, A::stay}, stay},
        {{S::cardReady, A::reportError}, hint},
        {{S::cardReady, A::showPinPage}, pinPage},
        {{S::cardReady, A::finishSession}, finish(Finish::nextCard)},
        {{S::cardReady, A::showPinChangePage}, pinChangePage},
        {{S::logonPinPage, A::reportError}, hint},
        {{S::logonPinPage, A::toCardReady}, leave(LogOff::toCardReady)},
        {{S::logonPinPage, A::authenticate}, authenticate},
        {{S::logonPinPage, A::finishSession}, finish(Finish::nextCard)},
        {{S::authenticating, A::toCardReady}, leave(LogOff::toCardReady)},
        {{S::authenticating, A::loggedOn}, loggedIn(LoggedIn::afterLogon)},
        {{S::authenticating, A::finishSession}, finish(Finish::nextCard)},
        {{S::finishingSession, A::reportError}, message(Message::boxThenStartPage)},
        {{S::finishingSession, A::waitForCard}, wait},
        {{S::finishingSession, A::stay}, stay},
        {{S::loggedOn, A::reportError}, message(Message::boxThenStartPage)},
        {{S::loggedOn, A::toCardReady}, leave(LogOff::atPortal)},
        {{S::loggedOn, A::finishSession}, finish(Finish::closeWindow)},
        {{S::loggedOn, A::startGuiConnector}, connector},
        {{S::loggedOn, A::showPinChangePage}, pinChangePage},
        {{S::loggedOn, A::showCardInfo}, cardInfo},
        {{S::signingPage, A::backToLoggedOn}, refuseRequest(S::signingPage)},
        {{S::signingPage, A::finishSession}, finish(Finish::closeWindow)},
        {{S::signingPage, A::sign}, sign},
        {{S::signing, A::backToLoggedOn}, loggedIn(LoggedIn::backFromPage)},
        {{S::signing, A::finishSession}, finish(Finish::closeWindow)},
        {{S::signing, A::showSignatureRequest}, signRequest},
        {{S::settingsPage, A::finishSession}, finish(Finish::nextCard)},
        {{S::settingsPage, A::saveSettings}, saveSettings},
        {{S::savingSettings, A::finishSession}, finish(Finish::nextCard)},
        {{S::renewing, A::toCardReady}, leave(LogOff::toCardReady)},
        {{S::renewing, A::loggedOn}, loggedIn(LoggedIn::afterRenewal)},
        {{S::renewing, A::finishSession}, finish(Finish::closeWindow)},
        {{S::renewalPinPage, A::reportError}, failRequest(false)},
        {{S::renewalPinPage, A::authenticate}, renew},
        {{S::renewalPinPage, A::loggedOn}, refuseRequest(S::renewalPinPage)},
        {{S::renewalPinPage, A::finishSession}, failRequest(true)},
        {{S::pinChangePage, A::toCardReady}, leave(LogOff::toCardReady)},
        {{S::pinChangePage, A::finishSession}, finish(Finish::nextCard)},
        {{S::pinChangePage, A::changePin}, changePIN},
        {{S::changingPin, A::toCardReady}, leave(LogOff::toCardReady)},
        {{S::changingPin, A::finishSession}, finish(Finish::nextCard)},
        {{S::loggedOnPinChangePage, A::backToLoggedOn}, loggedIn(LoggedIn::backFromPage)},
        {{S::loggedOnPinChangePage, A::finishSession}, finish(Finish::closeWindow)},
        {{S::loggedOnPinChangePage, A::changePin}, changePIN},
        {{S::loggedOnChangingPin, A::backToLoggedOn}, loggedIn(LoggedIn::backFromPage)},
        {{S::loggedOnChangingPin, A::finishSession}, finish(Finish::closeWindow)},
        {{S::cardInfoShown, A::backToLoggedOn}, loggedIn(LoggedIn::backFromPage)},
        {{S::cardInfoShown, A::finishSession}, finish(Finish::closeWindow)},
        {{S::cardInfoShown, A::showCardInfo}, cardInfo},
    };
}
