#pragma once

#include <string>

// A secret code with its retry counter. A wrong presentation costs one try; the right one
// restores all tries; with no tries left the code is blocked and even the right value fails.
class SimSecretCode {
public:
    enum class Result { Verified, Wrong, Blocked };

    SimSecretCode(std::string value, int maxTries);

    Result present(const std::string& candidate);
    int triesLeft() const { return tries; }
    int maxTries() const { return limit; }
    bool blocked() const { return tries == 0; }
    const std::string& value() const { return secret; }
    void setValue(std::string value) { secret = std::move(value); }
    void unblock() { tries = limit; }

private:
    std::string secret;
    int limit;
    int tries;
};
