// Wipes a buffer that held a secret (a code, a key, a command carrying either) when it goes out
// of scope, on every return path.
#pragma once

#include "pxwipe.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <string>

class TWipeGuard {
public:
    // A text: wiped as it is at the end, whatever it was grown or shrunk to meanwhile.
    explicit TWipeGuard(std::string& text) : text(&text) {}
    // A fixed buffer.
    TWipeGuard(void* bytes, std::size_t length) : bytes(bytes), length(length) {}
    ~TWipeGuard() {
        if (text != nullptr)
            wipe(*text);
        if (bytes != nullptr)
            OPENSSL_cleanse(bytes, length);
    }
    TWipeGuard(const TWipeGuard&) = delete;
    TWipeGuard& operator=(const TWipeGuard&) = delete;

private:
    std::string* text = nullptr;
    void* bytes = nullptr;
    std::size_t length = 0;
};
