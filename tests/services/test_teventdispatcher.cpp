#include "awebdeskflows.h"
#include "teventdispatcher.h"
#include "webdeskevents.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace E = WebDeskEvent;
namespace S = WebDeskState;
namespace A = WebDeskAction;

// Records every call the dispatcher makes, in order, as one line each.
class RecordingFlows : public AWebDeskFlows {
public:
    int state = 1;
    bool connector = false;
    int paroleResult = 0;
    std::string maintenanceText;
    std::string addressLine;
    std::vector<std::string> calls;

    void log(std::string line) { calls.push_back(std::move(line)); }

    int getState() override { return state; }
    void setState(int s) override {
        state = s;
        log("setState " + std::to_string(s));
    }
    void doInit() override { log("doInit"); }
    void showMessage(const std::string& text, WebDeskMessage::Mode mode) override {
        log("showMessage '" + text + "' " + std::to_string(mode));
    }
    void tbLogonClicked() override { log("tbLogonClicked"); }
    void waitForCard() override { log("waitForCard"); }
    void identifyCard() override { log("identifyCard"); }
    void initiateLogin(int timeout) override { log("initiateLogin " + std::to_string(timeout)); }
    void doAuthentication(bool post) override {
        log(std::string("doAuthentication ") + (post ? "1" : "0"));
    }
    void activateLoggedInMode(WebDeskLoggedIn::Mode mode) override {
        log("activateLoggedInMode " + std::to_string(mode));
    }
    void renewAuthentication() override { log("renewAuthentication"); }
    void logOff(WebDeskLogOff::Mode mode) override { log("logOff " + std::to_string(mode)); }
    void finishSession(WebDeskFinish::Mode mode) override {
        log("finishSession " + std::to_string(mode));
    }
    void enableConfiguration() override { log("enableConfiguration"); }
    void changeConfiguration(const std::string& data) override {
        log("changeConfiguration " + data);
    }
    void enableSignature(const std::string& buffer, int timeout) override {
        log("enableSignature " + buffer + " " + std::to_string(timeout));
    }
    void doSign() override { log("doSign"); }
    void enablePINChange() override { log("enablePINChange"); }
    void doPINChange() override { log("doPINChange"); }
    void cardInfo() override { log("cardInfo"); }
    void applyBrowserMenueMode() override { log("applyBrowserMenueMode"); }
    std::string makeErrorResponse(int number, const std::string& message) override {
        return "<error " + std::to_string(number) + " " + message + ">";
    }
    void navigateForward() override { log("navigateForward"); }
    void navigateBack() override { log("navigateBack"); }
    void navigateHome() override { log("navigateHome"); }
    void navigateStop() override { log("navigateStop"); }
    void closeBrowser() override { log("closeBrowser"); }
    void navigateTo(const std::string& address) override { log("navigateTo " + address); }
    void print() override { log("print"); }
    int getGuiRequestParole(std::string& parole) override {
        if (paroleResult == 1)
            parole = "P4R0LE";
        return paroleResult;
    }
    std::string addressLineText() override { return addressLine; }
    void setAddressLineText(const std::string& text) override {
        addressLine = text;
        log("setAddressLineText " + text);
    }
    std::string portalWaitPage() override { return "https://portal.test/veskor/wait/"; }
    void getMaintenanceStatus(std::string& text, int& code) override {
        text = maintenanceText;
        code = 10;
    }
    void initializeCardSN() override { log("initializeCardSN"); }
    bool hasGuiConnector() override { return connector; }
    void connectorSetParole(const std::string& parole) override {
        log("connectorSetParole " + parole);
    }
    void connectorSetActivity(int seconds) override {
        log("connectorSetActivity " + std::to_string(seconds));
    }
    void connectorSetResponse(const std::string& document) override {
        log("connectorSetResponse " + document);
    }
    void connectorStart() override { log("connectorStart"); }
    std::string translate(const char* text) override { return text; }
    void processPendingEvents() override { ++processed; }

    int processed = 0;
};

struct Fixture : ::testing::Test {
    TStateTables tables;
    RecordingFlows flows;
    TEventDispatcher dispatcher{tables, flows};

    std::vector<std::string> run(int state, int code, const std::string& text = "") {
        flows.state = state;
        flows.calls.clear();
        dispatcher.dispatch(code, text);
        return flows.calls;
    }
};

using Calls = std::vector<std::string>;

} // namespace

TEST_F(Fixture, EveryProducedPairIsHandledButTheThreeLeftToOthers) {
    const std::set<std::pair<int, int>> leftUnhandled = {
        {S::loggedOn, A::showSignatureRequest},
        {S::loggedOn, A::showRenewalPinPage},
        {S::settingsPage, A::stay},
    };
    for (int s = 1; s <= 22; ++s)
        for (int code = 1500; code < 1550; ++code) {
            const int action = tables.actionOf(s, code);
            if (action == 0 || TStateTables::isBrowserAction(action))
                continue;
            EXPECT_NE(dispatcher.handles(s, action), leftUnhandled.count({s, action}) != 0)
                << "state " << s << " action " << action;
        }
}

struct DispatchRow {
    const char* name;
    int state;
    int code;
    std::string text;
    int stateAfter;
    Calls calls;
};

// Test names show the row's own name, not its bytes.
void PrintTo(const DispatchRow& row, std::ostream* out) {
    *out << row.name;
}

class DispatchTable : public Fixture, public ::testing::WithParamInterface<DispatchRow> {};

TEST_P(DispatchTable, StoresTheNextStateThenCallsOneFlow) {
    const DispatchRow& row = GetParam();
    EXPECT_EQ(run(row.state, row.code, row.text), row.calls);
    EXPECT_EQ(flows.state, row.stateAfter);
    EXPECT_EQ(flows.processed, 1) << "pending events run once after every event";
}

const char* const readerText =
    "Fehler beim Verbindungsaufbau zur Karte.\nBitte überprüfen Sie die Einstellungen";

INSTANTIATE_TEST_SUITE_P(
    Cells, DispatchTable,
    ::testing::Values(
        DispatchRow{
            "Start", S::starting, E::initialised, "", S::initialised, {"setState 2", "doInit"}},
        DispatchRow{"InitError",
                    S::starting,
                    E::errorMessage,
                    "kaputt",
                    S::error,
                    {"setState 3", "showMessage 'kaputt' 3"}},
        DispatchRow{"NoReader",
                    S::initialised,
                    E::stepFailed,
                    "kein Leser",
                    S::error,
                    {"setState 3", "showMessage 'kein Leser' 1"}},
        DispatchRow{"ReaderFound",
                    S::initialised,
                    E::stepDone,
                    "",
                    S::waitingForCard,
                    {"setState 4", "waitForCard"}},
        DispatchRow{"ReaderErrorEmptyStatus",
                    S::waitingForCard,
                    E::readerError,
                    "",
                    S::error,
                    {"setState 3", std::string("showMessage '") + readerText + "' 0"}},
        DispatchRow{"CardInserted",
                    S::waitingForCard,
                    E::cardInserted,
                    "",
                    S::identifying,
                    {"setState 5", "navigateTo https://portal.test/veskor/wait/", "identifyCard"}},
        DispatchRow{"RemovedWhileWaiting",
                    S::waitingForCard,
                    E::cardRemoved,
                    "",
                    S::waitingForCard,
                    {"waitForCard"}},
        DispatchRow{"Recognised",
                    S::identifying,
                    E::cardRecognised,
                    "",
                    S::cardReady,
                    {"setState 6", "tbLogonClicked"}},
        DispatchRow{"NotRecognised",
                    S::identifying,
                    E::cardNotRecognised,
                    "",
                    S::finishingSession,
                    {"setState 9", "finishSession 0"}},
        DispatchRow{"ErrorBeforeLogonShowsHint",
                    S::cardReady,
                    E::errorMessage,
                    "x",
                    S::error,
                    {"setState 3", "showMessage '' 0"}},
        DispatchRow{"LogonWanted",
                    S::cardReady,
                    E::logonWanted,
                    "",
                    S::logonPinPage,
                    {"setState 7", "initiateLogin 0"}},
        DispatchRow{"PINGiven",
                    S::logonPinPage,
                    E::pageOk,
                    "",
                    S::authenticating,
                    {"setState 8", "doAuthentication 1", "initializeCardSN"}},
        DispatchRow{"PINAborted",
                    S::logonPinPage,
                    E::pageAborted,
                    "",
                    S::cardReady,
                    {"setState 6", "logOff 2"}},
        DispatchRow{"LogonDone",
                    S::authenticating,
                    E::logonSucceeded,
                    "",
                    S::loggedOn,
                    {"setState 10", "activateLoggedInMode 0"}},
        DispatchRow{"LogonFailed",
                    S::authenticating,
                    E::logonFailed,
                    "",
                    S::cardReady,
                    {"setState 6", "logOff 2"}},
        DispatchRow{"SessionFinished",
                    S::finishingSession,
                    E::sessionFinished,
                    "",
                    S::waitingForCard,
                    {"setState 4", "waitForCard"}},
        DispatchRow{"RemovedLoggedOn",
                    S::loggedOn,
                    E::cardRemoved,
                    "",
                    S::finishingSession,
                    {"setState 9", "finishSession 1"}},
        DispatchRow{"PortalLogoff",
                    S::loggedOn,
                    E::portalLogoffWanted,
                    "",
                    S::cardReady,
                    {"setState 6", "logOff 0"}},
        DispatchRow{"ConnectorMissing",
                    S::loggedOn,
                    E::startGuiConnector,
                    "",
                    S::loggedOn,
                    {"setState 10"}},
        DispatchRow{"CardInfo",
                    S::loggedOn,
                    E::cardInfoWanted,
                    "",
                    S::cardInfoShown,
                    {"setState 22", "cardInfo"}},
        DispatchRow{
            "SignGiven", S::signingPage, E::pageOk, "", S::signing, {"setState 13", "doSign"}},
        DispatchRow{"SignFailed",
                    S::signing,
                    E::stepFailed,
                    "doc",
                    S::signingPage,
                    {"setState 12", "enableSignature doc 0"}},
        DispatchRow{"Signed",
                    S::signing,
                    E::stepDone,
                    "",
                    S::loggedOn,
                    {"setState 10", "activateLoggedInMode 1"}},
        DispatchRow{"SaveSettings",
                    S::settingsPage,
                    E::pageOk,
                    "<cfg/>",
                    S::savingSettings,
                    {"setState 15", "changeConfiguration <cfg/>"}},
        DispatchRow{"RemovedInSettings", S::settingsPage, E::cardRemoved, "", S::settingsPage, {}},
        DispatchRow{"Renewed",
                    S::renewing,
                    E::logonSucceeded,
                    "",
                    S::loggedOn,
                    {"setState 10", "activateLoggedInMode 2"}},
        DispatchRow{"RenewPIN",
                    S::renewalPinPage,
                    E::pageOk,
                    "",
                    S::renewing,
                    {"setState 16", "renewAuthentication"}},
        DispatchRow{"PINChangeBeforeLogon",
                    S::pinChangePage,
                    E::pageOk,
                    "",
                    S::changingPin,
                    {"setState 19", "doPINChange"}},
        DispatchRow{"RemovedDuringPINChange",
                    S::changingPin,
                    E::cardRemoved,
                    "",
                    S::finishingSession,
                    {"setState 9", "finishSession 0"}},
        DispatchRow{"PINChangedLoggedOn",
                    S::loggedOnChangingPin,
                    E::stepDone,
                    "",
                    S::loggedOn,
                    {"setState 10", "activateLoggedInMode 1"}},
        DispatchRow{"NoCellDoesNothing", S::loggedOn, E::cardInserted, "", S::loggedOn, {}},
        DispatchRow{"CodeOutsideTheTables", S::loggedOn, 13, "", S::loggedOn, {}},
        DispatchRow{"StateOutsideTheTables", 40, E::browserMenuModeChanged, "", 40, {}},
        DispatchRow{
            "BrowserActionInState0", S::none, E::browserForward, "", S::none, {"navigateForward"}},
        DispatchRow{"BrowserActionInState11", 11, E::browserPrint, "", 11, {"print"}},
        DispatchRow{"BrowserActionInState34",
                    34,
                    E::browserMenuModeChanged,
                    "",
                    34,
                    {"applyBrowserMenueMode"}},
        DispatchRow{"UnusedBrowserColumn", S::loggedOn, E::browserUnused, "", S::loggedOn, {}},
        DispatchRow{"AddressFromEvent",
                    S::loggedOn,
                    E::browserGoTo,
                    "https://a.test/",
                    S::loggedOn,
                    {"setAddressLineText https://a.test/", "navigateTo https://a.test/"}},
        DispatchRow{"LocationChanged",
                    S::identifying,
                    E::browserLocationChanged,
                    "https://b.test/",
                    S::identifying,
                    {"setAddressLineText https://b.test/"}},
        DispatchRow{"GuiRequestColumnsAreNoEvents",
                    S::loggedOn,
                    E::guiSignatureRequest,
                    "",
                    S::loggedOn,
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fixture, EmptyAddressEventNavigatesToTheAddressLine) {
    flows.addressLine = "https://typed.test/";
    EXPECT_EQ(run(S::loggedOn, E::browserGoTo), (Calls{"navigateTo https://typed.test/"}));
    EXPECT_EQ(flows.state, S::loggedOn);
}

TEST_F(Fixture, ReaderErrorShowsTheMaintenanceStatusWhenThereIsOne) {
    flows.maintenanceText = "Leser weg";
    EXPECT_EQ(run(S::waitingForCard, E::readerError),
              (Calls{"setState 3", "showMessage 'Leser weg' 0"}));
}

struct RefusalRow {
    int state;
    int code;
    std::string answer;
};

TEST_F(Fixture, RefusedGuiRequestsAnswerTheServerAndRestoreTheLoggedOnMode) {
    flows.connector = true;
    const RefusalRow rows[] = {
        {S::signingPage, E::pageAborted, "<error 100 Abbruch>"},
        {S::signingPage, E::timeOut, "<error 20 Timeout>"},
        {S::signingPage, E::stepFailed, "<error 11 Ungültige Signaturanfrage>"},
        {S::renewalPinPage, E::stepFailed, "<error 200 Ausführung fehlgeschlagen>"},
        {S::renewalPinPage, E::pageAborted, "<error 100 Abbruch>"},
    };
    for (const RefusalRow& row : rows) {
        EXPECT_EQ(run(row.state, row.code),
                  (Calls{"setState 10", "connectorSetResponse " + row.answer,
                         "connectorSetActivity 1", "activateLoggedInMode 1"}))
            << row.state << " " << row.code;
        EXPECT_EQ(flows.state, S::loggedOn);
    }
}

TEST_F(Fixture, RefusalWithoutConnectorIsDroppedAndTheModeStillRestored) {
    EXPECT_EQ(run(S::signingPage, E::pageAborted),
              (Calls{"setState 10", "activateLoggedInMode 1"}));
}

TEST_F(Fixture, FailedRenewalAnswersThenHintsOrFinishes) {
    flows.connector = true;
    const std::string failed = "connectorSetResponse <error 200 Ausführung fehlgeschlagen>";
    EXPECT_EQ(run(S::renewalPinPage, E::errorMessage),
              (Calls{"setState 3", failed, "connectorSetActivity 1", "showMessage '' 0"}));
    EXPECT_EQ(run(S::renewalPinPage, E::cardRemoved),
              (Calls{"setState 9", failed, "connectorSetActivity 1", "finishSession 1"}));
}

TEST_F(Fixture, ConnectorStartsWithTheParoleOnlyWhenTheWebScreenHasOne) {
    flows.connector = true;
    EXPECT_EQ(run(S::loggedOn, E::startGuiConnector),
              (Calls{"setState 10", "connectorSetActivity 100", "connectorStart"}));
    flows.paroleResult = 1;
    EXPECT_EQ(run(S::loggedOn, E::startGuiConnector),
              (Calls{"setState 10", "connectorSetParole P4R0LE", "connectorSetActivity 100",
                     "connectorStart"}));
}

struct GuiRequestRow {
    const char* name;
    int state;
    std::string request;
    TEventDispatcher::GuiRequestStep step;
    int stateAfter;
    Calls calls;
};

TEST_F(Fixture, GuiRequestsAreTakenOnlyWhenLoggedOn) {
    using Step = TEventDispatcher::GuiRequestStep;
    const std::string failed = "connectorSetResponse <error 200 Ausführung fehlgeschlagen>";
    const std::string unknown =
        "connectorSetResponse <error 10 Ungültiger Request - Methode nicht verfügbar>";
    const GuiRequestRow rows[] = {
        {"signature",
         S::loggedOn,
         "digitalsignature",
         Step::showSignatureRequest,
         S::signingPage,
         {"setState 12"}},
        {"renewal",
         S::loggedOn,
         "authentication",
         Step::showRenewalPinPage,
         S::renewalPinPage,
         {"setState 17"}},
        {"signature while signing",
         S::signingPage,
         "digitalsignature",
         Step::refused,
         S::signingPage,
         {failed, "connectorSetActivity 1"}},
        {"renewal while renewing",
         S::renewalPinPage,
         "authentication",
         Step::refused,
         S::renewalPinPage,
         {failed, "connectorSetActivity 1"}},
        {"renewal before logon",
         S::cardReady,
         "authentication",
         Step::refused,
         S::cardReady,
         {failed, "connectorSetActivity 1"}},
        {"unknown method",
         S::loggedOn,
         "logoff",
         Step::unknownMethod,
         S::loggedOn,
         {unknown, "connectorSetActivity 1"}},
        {"no name",
         S::waitingForCard,
         "",
         Step::unknownMethod,
         S::waitingForCard,
         {unknown, "connectorSetActivity 1"}},
    };
    flows.connector = true;
    for (const GuiRequestRow& row : rows) {
        flows.state = row.state;
        flows.calls.clear();
        EXPECT_EQ(dispatcher.guiRequest(row.request), row.step) << row.name;
        EXPECT_EQ(flows.calls, row.calls) << row.name;
        EXPECT_EQ(flows.state, row.stateAfter) << row.name;
    }
}

// The roads through the tables, replayed as the events their flows would post.
struct Road {
    const char* name;
    int start;
    std::vector<int> codes;
    std::vector<int> states;
};

TEST_F(Fixture, RoadsThroughTheTables) {
    const Road roads[] = {
        {"start", S::starting, {E::initialised, E::stepDone}, {S::initialised, S::waitingForCard}},
        {"start without reader",
         S::starting,
         {E::initialised, E::stepFailed, E::settingsWanted},
         {S::initialised, S::error, S::settingsPage}},
        {"logon",
         S::waitingForCard,
         {E::cardInserted, E::cardRecognised, E::logonWanted, E::pageOk, E::logonSucceeded},
         {S::identifying, S::cardReady, S::logonPinPage, S::authenticating, S::loggedOn}},
        {"unknown card",
         S::waitingForCard,
         {E::cardInserted, E::cardNotRecognised, E::sessionFinished},
         {S::identifying, S::finishingSession, S::waitingForCard}},
        {"signing",
         S::loggedOn,
         {E::guiSignatureRequest, E::pageOk, E::stepDone},
         {S::signingPage, S::signing, S::loggedOn}},
        {"renewal",
         S::loggedOn,
         {E::guiAuthenticationRequest, E::pageOk, E::logonSucceeded},
         {S::renewalPinPage, S::renewing, S::loggedOn}},
        {"PIN change logged on",
         S::loggedOn,
         {E::pinChangeWanted, E::pageOk, E::stepFailed},
         {S::loggedOnPinChangePage, S::loggedOnChangingPin, S::loggedOn}},
        {"PIN change before logon",
         S::cardReady,
         {E::pinChangeWanted, E::pageOk, E::stepDone},
         {S::pinChangePage, S::changingPin, S::cardReady}},
        {"card information",
         S::loggedOn,
         {E::cardInfoWanted, E::pageAborted},
         {S::cardInfoShown, S::loggedOn}},
        {"settings",
         S::waitingForCard,
         {E::settingsWanted, E::pageOk, E::stepDone, E::sessionFinished},
         {S::settingsPage, S::savingSettings, S::finishingSession, S::waitingForCard}},
        {"card pulled logged on",
         S::loggedOn,
         {E::cardRemoved, E::sessionFinished},
         {S::finishingSession, S::waitingForCard}},
    };
    for (const Road& road : roads) {
        flows.state = road.start;
        std::vector<int> seen;
        for (int code : road.codes) {
            // The gui-request columns are reached by a request of the gui server, not by an event.
            if (code == E::guiSignatureRequest)
                dispatcher.guiRequest("digitalsignature");
            else if (code == E::guiAuthenticationRequest)
                dispatcher.guiRequest("authentication");
            else
                dispatcher.dispatch(code, "");
            seen.push_back(flows.state);
        }
        EXPECT_EQ(seen, road.states) << road.name;
    }
}
