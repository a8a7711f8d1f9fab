// Helpers of the web-view tests: the web application peer's requests and a card check that
// answers as told.
#pragma once

#include <functional>

#include "acardcheck.h"
#include "webapppeer.h"

namespace webtest {

using Request = WebApp::Request;

class FakeCardCheck : public ACardCheck {
public:
    int checkCardSerialNumber() override {
        ++calls;
        if (during)
            during();
        return answer;
    }
    int answer = 1;
    int calls = 0;
    // Runs inside the check, as the check's box and its event loop do.
    std::function<void()> during;
};

} // namespace webtest
