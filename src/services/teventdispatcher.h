#pragma once

#include "tguianswerdocument.h"
#include "tstatetables.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

class AWebDeskFlows;

// Turns one event code into a state change and one flow call: (state, action) → handler. Knows
// nothing of Qt; the window hands it the code and text of each TPXUserEvent it receives.
class TEventDispatcher {
public:
    TEventDispatcher(const TStateTables& tables, AWebDeskFlows& flows);

    void dispatch(int code, const std::string& text);

    // Whether a (state, action) pair has a handler; the tables also produce three on purpose
    // that have none (the gui requests in the logged-on state, and a removed card or reader
    // error on the settings page).
    bool handles(int state, int action) const;

    // What the window does after a gui request the connector received, decided here by the
    // request's name and the state like every other cell. A request that is not taken has been
    // answered already.
    enum class GuiRequestStep { unknownMethod, refused, showSignatureRequest, showRenewalPinPage };
    GuiRequestStep guiRequest(const std::string& name);

private:
    using Handler = std::function<void(int code, int next, const std::string& text)>;

    void runBrowserAction(int action, const std::string& text);
    void answerGuiServer(TGUIAnswerDocument::Error error);
    void addHandlers();

    const TStateTables& tables;
    AWebDeskFlows& flows;
    std::map<std::pair<int, int>, Handler> handlers;
};
