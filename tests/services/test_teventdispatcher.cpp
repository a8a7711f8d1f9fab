#include "awebdeskflows.h"
#include "teventdispatcher.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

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
    void showMessage(const std::string& text, int mode) override {
        log("showMessage '" + text + "' " + std::to_string(mode));
    }
    void tbLogonClicked() override { log("tbLogonClicked"); }
    void waitForCard() override { log("waitForCard"); }
    void identifyCard() override { log("identifyCard"); }
    void initiateLogin(int timeout) override { log("initiateLogin " + std::to_string(timeout)); }
    void doAuthentication(bool post) override {
        log(std::string("doAuthentication ") + (post ? "1" : "0"));
    }
    void activateLoggedInMode(int mode) override {
        log("activateLoggedInMode " + std::to_string(mode));
    }
    void renewAuthentication() override { log("renewAuthentication"); }
    void logOff(int mode) override { log("logOff " + std::to_string(mode)); }
    void finishSession(int mode) override { log("finishSession " + std::to_string(mode)); }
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
    const std::set<std::pair<int, int>> leftUnhandled = {{10, 13}, {10, 28}, {14, 12}};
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
        DispatchRow{"Start", 1, 1501, "", 2, {"setState 2", "doInit"}},
        DispatchRow{"InitError", 1, 1512, "kaputt", 3, {"setState 3", "showMessage 'kaputt' 3"}},
        DispatchRow{
            "NoReader", 2, 1504, "kein Leser", 3, {"setState 3", "showMessage 'kein Leser' 1"}},
        DispatchRow{"ReaderFound", 2, 1503, "", 4, {"setState 4", "waitForCard"}},
        DispatchRow{"ReaderErrorEmptyStatus",
                    4,
                    1520,
                    "",
                    3,
                    {"setState 3", std::string("showMessage '") + readerText + "' 0"}},
        DispatchRow{"CardInserted",
                    4,
                    1516,
                    "",
                    5,
                    {"setState 5", "navigateTo https://portal.test/veskor/wait/", "identifyCard"}},
        DispatchRow{"RemovedWhileWaiting", 4, 1517, "", 4, {"waitForCard"}},
        DispatchRow{"Recognised", 5, 1518, "", 6, {"setState 6", "tbLogonClicked"}},
        DispatchRow{"NotRecognised", 5, 1519, "", 9, {"setState 9", "finishSession 0"}},
        DispatchRow{
            "ErrorBeforeLogonShowsHint", 6, 1512, "x", 3, {"setState 3", "showMessage '' 0"}},
        DispatchRow{"LogonWanted", 6, 1515, "", 7, {"setState 7", "initiateLogin 0"}},
        DispatchRow{
            "PINGiven", 7, 1509, "", 8, {"setState 8", "doAuthentication 1", "initializeCardSN"}},
        DispatchRow{"PINAborted", 7, 1510, "", 6, {"setState 6", "logOff 2"}},
        DispatchRow{"LogonDone", 8, 1505, "", 10, {"setState 10", "activateLoggedInMode 0"}},
        DispatchRow{"LogonFailed", 8, 1506, "", 6, {"setState 6", "logOff 2"}},
        DispatchRow{"SessionFinished", 9, 1508, "", 4, {"setState 4", "waitForCard"}},
        DispatchRow{"RemovedLoggedOn", 10, 1517, "", 9, {"setState 9", "finishSession 1"}},
        DispatchRow{"PortalLogoff", 10, 1521, "", 6, {"setState 6", "logOff 0"}},
        DispatchRow{"ConnectorMissing", 10, 1514, "", 10, {"setState 10"}},
        DispatchRow{"CardInfo", 10, 1544, "", 22, {"setState 22", "cardInfo"}},
        DispatchRow{"SignGiven", 12, 1509, "", 13, {"setState 13", "doSign"}},
        DispatchRow{"SignFailed", 13, 1504, "doc", 12, {"setState 12", "enableSignature doc 0"}},
        DispatchRow{"Signed", 13, 1503, "", 10, {"setState 10", "activateLoggedInMode 1"}},
        DispatchRow{
            "SaveSettings", 14, 1509, "<cfg/>", 15, {"setState 15", "changeConfiguration <cfg/>"}},
        DispatchRow{"RemovedInSettings", 14, 1517, "", 14, {}},
        DispatchRow{"Renewed", 16, 1505, "", 10, {"setState 10", "activateLoggedInMode 2"}},
        DispatchRow{"RenewPIN", 17, 1509, "", 16, {"setState 16", "renewAuthentication"}},
        DispatchRow{"PINChangeBeforeLogon", 18, 1509, "", 19, {"setState 19", "doPINChange"}},
        DispatchRow{"RemovedDuringPINChange", 19, 1517, "", 9, {"setState 9", "finishSession 0"}},
        DispatchRow{
            "PINChangedLoggedOn", 21, 1503, "", 10, {"setState 10", "activateLoggedInMode 1"}},
        DispatchRow{"NoCellDoesNothing", 10, 1516, "", 10, {}},
        DispatchRow{"CodeOutsideTheTables", 10, 13, "", 10, {}},
        DispatchRow{"StateOutsideTheTables", 40, 1527, "", 40, {}},
        DispatchRow{"BrowserActionInState0", 0, 1528, "", 0, {"navigateForward"}},
        DispatchRow{"BrowserActionInState11", 11, 1535, "", 11, {"print"}},
        DispatchRow{"BrowserActionInState34", 34, 1527, "", 34, {"applyBrowserMenueMode"}},
        DispatchRow{"UnusedBrowserColumn", 10, 1534, "", 10, {}},
        DispatchRow{"AddressFromEvent",
                    10,
                    1533,
                    "https://a.test/",
                    10,
                    {"setAddressLineText https://a.test/", "navigateTo https://a.test/"}},
        DispatchRow{"LocationChanged",
                    5,
                    1543,
                    "https://b.test/",
                    5,
                    {"setAddressLineText https://b.test/"}},
        DispatchRow{"GuiRequestColumnsLeftToTheFilter", 10, 1522, "", 10, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fixture, EmptyAddressEventNavigatesToTheAddressLine) {
    flows.addressLine = "https://typed.test/";
    EXPECT_EQ(run(10, 1533), (Calls{"navigateTo https://typed.test/"}));
    EXPECT_EQ(flows.state, 10);
}

TEST_F(Fixture, ReaderErrorShowsTheMaintenanceStatusWhenThereIsOne) {
    flows.maintenanceText = "Leser weg";
    EXPECT_EQ(run(4, 1520), (Calls{"setState 3", "showMessage 'Leser weg' 0"}));
}

struct RefusalRow {
    int state;
    int code;
    std::string answer;
};

TEST_F(Fixture, RefusedGuiRequestsAnswerTheServerAndRestoreTheLoggedOnMode) {
    flows.connector = true;
    const RefusalRow rows[] = {
        {12, 1510, "<error 100 Abbruch>"},
        {12, 1538, "<error 20 Timeout>"},
        {12, 1504, "<error 11 Ungültige Signaturanfrage>"},
        {17, 1504, "<error 200 Ausführung fehlgeschlagen>"},
        {17, 1510, "<error 100 Abbruch>"},
    };
    for (const RefusalRow& row : rows) {
        EXPECT_EQ(run(row.state, row.code),
                  (Calls{"setState 10", "connectorSetResponse " + row.answer,
                         "connectorSetActivity 1", "activateLoggedInMode 1"}))
            << row.state << " " << row.code;
        EXPECT_EQ(flows.state, 10);
    }
}

TEST_F(Fixture, RefusalWithoutConnectorIsDroppedAndTheModeStillRestored) {
    EXPECT_EQ(run(12, 1510), (Calls{"setState 10", "activateLoggedInMode 1"}));
}

TEST_F(Fixture, FailedRenewalAnswersThenHintsOrFinishes) {
    flows.connector = true;
    const std::string failed = "connectorSetResponse <error 200 Ausführung fehlgeschlagen>";
    EXPECT_EQ(run(17, 1512),
              (Calls{"setState 3", failed, "connectorSetActivity 1", "showMessage '' 0"}));
    EXPECT_EQ(run(17, 1517),
              (Calls{"setState 9", failed, "connectorSetActivity 1", "finishSession 1"}));
}

TEST_F(Fixture, ConnectorStartsWithTheParoleOnlyWhenTheWebScreenHasOne) {
    flows.connector = true;
    EXPECT_EQ(run(10, 1514), (Calls{"setState 10", "connectorSetActivity 100", "connectorStart"}));
    flows.paroleResult = 1;
    EXPECT_EQ(run(10, 1514), (Calls{"setState 10", "connectorSetParole P4R0LE",
                                    "connectorSetActivity 100", "connectorStart"}));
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
        {"start", 1, {1501, 1503}, {2, 4}},
        {"start without reader", 1, {1501, 1504, 1525}, {2, 3, 14}},
        {"logon", 4, {1516, 1518, 1515, 1509, 1505}, {5, 6, 7, 8, 10}},
        {"unknown card", 4, {1516, 1519, 1508}, {5, 9, 4}},
        {"signing", 10, {1522, 1509, 1503}, {12, 13, 10}},
        {"renewal", 10, {1537, 1509, 1505}, {17, 16, 10}},
        {"PIN change logged on", 10, {1542, 1509, 1504}, {20, 21, 10}},
        {"PIN change before logon", 6, {1542, 1509, 1503}, {18, 19, 6}},
        {"card information", 10, {1544, 1510}, {22, 10}},
        {"settings", 4, {1525, 1509, 1503, 1508}, {14, 15, 9, 4}},
        {"card pulled logged on", 10, {1517, 1508}, {9, 4}},
    };
    for (const Road& road : roads) {
        flows.state = road.start;
        std::vector<int> seen;
        for (int code : road.codes) {
            // The gui-request columns are taken by the event filter, which stores the state.
            if (code == 1522 || code == 1537)
                flows.state = tables.next(flows.state, code);
            else
                dispatcher.dispatch(code, "");
            seen.push_back(flows.state);
        }
        EXPECT_EQ(seen, road.states) << road.name;
    }
}
