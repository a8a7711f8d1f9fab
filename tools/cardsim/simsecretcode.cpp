/*
 * Tests the retry counter before comparing, so a blocked code never looks at the candidate; sizes
 * must match first because CRYPTO_memcmp reads secret.size() bytes from both buffers.
 */
#include "simsecretcode.h"

#include <openssl/crypto.h>

SimSecretCode::SimSecretCode(std::string value, int maxTries)
    : secret(std::move(value)), limit(maxTries), tries(maxTries) {}

SimSecretCode::Result SimSecretCode::present(const std::string& candidate) {
    if (tries == 0)
        return Result::Blocked;
    if (candidate.size() == secret.size() &&
        CRYPTO_memcmp(candidate.data(), secret.data(), secret.size()) == 0) {
        tries = limit;
        return Result::Verified;
    }
    --tries;
    return Result::Wrong;
}
