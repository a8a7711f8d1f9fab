#pragma once

#include <array>

// The main window's program: for every state (0..34) and event code (1500..1549) the next state
// and the action number the dispatcher turns into one flow call. Filled once, never changed.
class TStateTables {
public:
    static constexpr int stateCount = 35;
    static constexpr int codeCount = 50;
    static constexpr int firstCode = 1500;

    TStateTables();

    void initStateTables();

    static bool isCode(int code) { return code >= firstCode && code < firstCode + codeCount; }
    static bool isState(int state) { return state >= 0 && state < stateCount; }

    // Both are 0 for a code or state outside the tables.
    int next(int state, int code) const;
    int actionOf(int state, int code) const;

    // The browser actions run in every state and never change it.
    static bool isBrowserAction(int action);

    std::array<std::array<int, codeCount>, stateCount> nextState{};
    std::array<std::array<int, codeCount>, stateCount> action{};
};
