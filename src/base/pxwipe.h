// Overwrites text that held a secret (a PIN, a key, a command carrying either) and empties it, so
// that nothing of it is left behind in freed memory.
#pragma once

#include <QString>
#include <openssl/crypto.h>

#include <cstddef>
#include <string>

inline void wipe(std::string& secret) {
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

inline void wipe(QString& secret) {
    // A buffer shared with another copy is left to that copy's owner.
    if (!secret.isEmpty() && secret.isDetached())
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()) * sizeof(QChar));
    secret.clear();
}
