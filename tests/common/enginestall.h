// A case that finds the web engine itself stalled says so here: a plain web view, with nothing of
// the client's, does not show the page either, or the tab never commits a page whose request the
// application answered (webscreenfixture.h says when). On a loaded machine the engine now and then
// leaves a load uncommitted and stays so for the rest of its process, so main() runs the cases
// that failed once more in a new process, once, when each of them said so (guitestmain.cpp); a
// case that failed on its own fails the run as it is.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

namespace enginestall {

// The full names (suite.case) of the cases that said so in this process.
inline std::set<std::string>& stalledCases() {
    static std::set<std::string> cases;
    return cases;
}

// A case's full name, as a filter names it.
inline std::string fullName(const ::testing::TestInfo& info) {
    return std::string(info.test_suite_name()) + "." + info.name();
}

// The running case's full name; empty outside a case.
inline std::string runningCase() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? fullName(*info) : std::string();
}

// Whether the running case said so already: it runs once more anyway, so a later wait for the
// engine in it is not worth its time (each takes minutes while the engine stays stalled).
inline bool markedHere() {
    const std::string name = runningCase();
    return !name.empty() && stalledCases().count(name);
}

inline void mark(const std::string& what) {
    std::cout << "[ ENGINE   ] " << what << "\n";
    if (const std::string name = runningCase(); !name.empty())
        stalledCases().insert(name);
}

} // namespace enginestall
