/*
 * Turns an event code into one step of the main window's program. dispatch reads the current state
 * from the flows, looks up the action in the state tables and runs either a browser action or the
 * handler registered for that state and action. A handler usually stores the next state first and
 * then starts its flow call, so the flow already runs in the new state. The handler map is filled
 * once, in the constructor.
 */
#include "teventdispatcher.h"

#include "awebdeskflows.h"

namespace {
constexpr const char* readerErrorText =
    "Fehler beim Verbindungsaufbau zur Karte.\nBitte überprüfen Sie die Einstellungen";
constexpr const char* failedText = "Ausführung fehlgeschlagen";
} // namespace

TEventDispatcher::TEventDispatcher(const TStateTables& tables, AWebDeskFlows& flows)
    : tables(tables), flows(flows) {
    addHandlers();
}

// Looks only at the handler map. Browser actions have no entry there, so this is false for them.
bool TEventDispatcher::handles(int state, int action) const {
    return handlers.count({state, action}) != 0;
}

void TEventDispatcher::dispatch(int code, const std::string& text) {
    // Read once, because a handler changes the state while the action, the handler and the next
    // state must all be looked up for the same one.
    const int state = flows.getState();
    if (TStateTables::isCode(code) && TStateTables::isState(state)) {
        const int action = tables.actionOf(state, code);
        // Tested ahead of the range below, so browser actions also run in states 0, 11 and 23 to
        // 34, which have no handlers.
        if (TStateTables::isBrowserAction(action)) {
            runBrowserAction(action, text);
        } else if (state >= 1 && state <= 22 && state != 11) {
            const auto handler = handlers.find({state, action});
            // A pair without a handler leaves the state as it is, even if the table names another
            // next state.
            if (handler != handlers.end())
                handler->second(code, tables.next(state, code), text);
        }
    }
    // Reached for ignored codes as well, so pending events are processed after every dispatch that
    // returns normally.
    flows.processPendingEvents();
}

void TEventDispatcher::runBrowserAction(int action, const std::string& text) {
    switch (action) {
    case 18:
        flows.applyBrowserMenueMode();
        break;
    case 19:
        flows.navigateForward();
        break;
    case 20:
        flows.navigateBack();
        break;
    case 21:
        flows.navigateHome();
        break;
    case 22:
        flows.navigateStop();
        break;
    case 23:
        flows.closeBrowser();
        break;
    case 24: {
        std::string address = text;
        // An empty text means the address is taken from the address line. Otherwise the line is
        // updated first, so that it matches the page being opened.
        if (address.empty())
            address = flows.addressLineText();
        else
            flows.setAddressLineText(address);
        flows.navigateTo(address);
        break;
    }
    case 26:
        flows.print();
        break;
    case 31:
        flows.setAddressLineText(text);
        break;
    default: // 25: the column without use
        break;
    }
}

// The answer to the gui server that waits for a signing or re-authentication that did not
// happen. Without a connector it is built and dropped.
void TEventDispatcher::answerGuiServer(int code, int state) {
    // 200 is the fallback. Code 1510 gives 100 and 1538 gives 20 in either state, but 1504 gives
    // 11 only for state 12; for state 17 it stays 200.
    int number = 200;
    const char* message = failedText;
    if (code == 1510) {
        number = 100;
        message = "Abbruch";
    } else if (code == 1538) {
        number = 20;
        message = "Timeout";
    } else if (code == 1504 && state == 12) {
        number = 11;
        message = "Ungültige Signaturanfrage";
    }
    const std::string document = flows.makeErrorResponse(number, message);
    if (flows.hasGuiConnector()) {
        flows.connectorSetResponse(document);
        flows.connectorSetActivity(1);
    }
}

void TEventDispatcher::addHandlers() {
    // The lambdas capture f by reference. It is bound to the flows object, not to this function's
    // frame, so they remain valid after addHandlers returns.
    AWebDeskFlows& f = flows;
    const auto store = [&f](int next) { f.setState(next); };

    const Handler start = [=, &f](int, int n, const std::string&) {
        store(n);
        f.doInit();
    };
    // A factory: the mode is fixed when the map is filled, while the next state and the text
    // arrive with each event. finish, leave and loggedIn work the same way.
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
        // The maintenance status takes precedence; the general card error is shown only when that
        // text is empty.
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
    // Ignores the table's next state and only starts the wait for a card again.
    const Handler waitInState4 = [&f](int, int, const std::string&) { f.waitForCard(); };
    const Handler settings = [=, &f](int, int n, const std::string&) {
        store(n);
        f.enableConfiguration();
    };
    const Handler identify = [=, &f](int, int n, const std::string&) {
        store(n);
        // The wait page is requested before the card is identified.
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
    // Makes no flow call but still stores the table's next state, so a change in the table takes
    // effect here too.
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
        // Without a connector only the state changes.
        if (!f.hasGuiConnector())
            return;
        std::string parole;
        // The parole is passed on only when the call returns 1. It and the activity are set before
        // connectorStart, so the connector starts with both in place.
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
    // The state is bound when the map is filled: by the time answerGuiServer runs, store(n) has
    // already replaced the one in the flows. The handler also holds this, so the dispatcher must
    // stay at its address while the map is in use.
    const auto refuseRequest = [=, this, &f](int state) {
        return Handler([=, this, &f](int code, int n, const std::string&) {
            store(n);
            answerGuiServer(code, state);
            f.activateLoggedInMode(1);
        });
    };
    // Unlike refuseRequest, this answers 200 whatever the code was. Afterwards action 11 ends the
    // session, while action 2 shows an empty message.
    const auto failRequest = [=, &f](bool thenFinish) {
        return Handler([=, &f](int, int n, const std::string&) {
            store(n);
            const std::string document = f.makeErrorResponse(200, failedText);
            if (f.hasGuiConnector()) {
                f.connectorSetResponse(document);
                f.connectorSetActivity(1);
            }
            if (thenFinish)
                f.finishSession(1);
            else
                f.showMessage("", 0);
        });
    };

    // Keys are {state, action}, and the actions must agree with the numbers in the state tables.
    // The same action may need another mode in another state: action 11 finishes with mode 0 in
    // state 5 but with mode 1 in state 10. An entry for state 11 or a state above 22 would never
    // run, because dispatch filters those out first.
    handlers = {
        {{1, 1}, start},
        {{1, 2}, message(0)},
        {{1, 17}, message(3)},
        {{2, 2}, message(1)},
        {{2, 3}, wait},
        {{3, 15}, settings},
        {{4, 2}, readerError},
        {{4, 10}, identify},
        {{4, 12}, waitInState4},
        {{4, 15}, settings},
        {{5, 2}, hint},
        {{5, 5}, logon},
        {{5, 11}, finish(0)},
        {{5, 12}, stay},
        {{6, 2}, hint},
        {{6, 6}, pinPage},
        {{6, 11}, finish(0)},
        {{6, 29}, pinChangePage},
        {{7, 2}, hint},
        {{7, 5}, leave(2)},
        {{7, 7}, authenticate},
        {{7, 11}, finish(0)},
        {{8, 5}, leave(2)},
        {{8, 8}, loggedIn(0)},
        {{8, 11}, finish(0)},
        {{9, 2}, message(0)},
        {{9, 3}, wait},
        {{9, 12}, stay},
        {{10, 2}, message(0)},
        {{10, 5}, leave(0)},
        {{10, 11}, finish(1)},
        {{10, 27}, connector},
        {{10, 29}, pinChangePage},
        {{10, 32}, cardInfo},
        {{12, 9}, refuseRequest(12)},
        {{12, 11}, finish(1)},
        {{12, 14}, sign},
        {{13, 9}, loggedIn(1)},
        {{13, 11}, finish(1)},
        {{13, 13}, signRequest},
        {{14, 11}, finish(0)},
        {{14, 16}, saveSettings},
        {{15, 11}, finish(0)},
        {{16, 5}, leave(2)},
        {{16, 8}, loggedIn(2)},
        {{16, 11}, finish(1)},
        {{17, 2}, failRequest(false)},
        {{17, 7}, renew},
        {{17, 8}, refuseRequest(17)},
        {{17, 11}, failRequest(true)},
        {{18, 5}, leave(2)},
        {{18, 11}, finish(0)},
        {{18, 30}, changePIN},
        {{19, 5}, leave(2)},
        {{19, 11}, finish(0)},
        {{20, 9}, loggedIn(1)},
        {{20, 11}, finish(1)},
        {{20, 30}, changePIN},
        {{21, 9}, loggedIn(1)},
        {{21, 11}, finish(1)},
        {{22, 9}, loggedIn(1)},
        {{22, 11}, finish(1)},
        {{22, 32}, cardInfo},
    };
}
