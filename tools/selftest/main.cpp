// Runs the libraries' self-tests and prints their lines. Exit status 0 when all pass.
// The configuration parser's self-test reads "selftest.cfg" in the current directory.
#include "tconfigparser.h"
#include "thttpanalyzer.h"
#include "tpxerror.h"

#include <iostream>

int main() {
    int failed = 0;
    auto run = [&failed](const char* name, TPXError& subject) {
        int failures = 0;
        int ok = subject.selfTest(failures);
        std::cout << name << ": " << (ok == 1 ? "passed" : "FAILED") << " (" << failures << ")"
                  << std::endl;
        if (ok != 1)
            ++failed;
    };
    TPXError errorList;
    run("TPXError", errorList);
    THTTPAnalyzer analyzer;
    run("THTTPAnalyzer", analyzer);
    TConfigParser parser;
    run("TConfigParser", parser);
    return failed == 0 ? 0 : 1;
}
