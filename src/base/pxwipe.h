// Overwrites text that held a secret (a PIN, a key, a command carrying either, a user's document)
// and empties it, so that nothing of it is left behind in freed memory.
#pragma once

#include <QByteArray>
#include <QString>
#include <openssl/crypto.h>

#include <cstddef>
#include <string>

// The whole buffer, the room beyond the text's end too: text that was shortened in place (a
// decoding, an erase at the front) leaves its old bytes there.
inline void wipe(std::string& secret) {
    secret.resize(secret.capacity());
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Wiped, and its memory given back: for a member that would otherwise keep its buffer.
inline void wipeAndRelease(std::string& secret) {
    wipe(secret);
    std::string().swap(secret);
}

// Room for `capacity` bytes at least. A text that must move for it is copied by hand into new
// storage and the storage it leaves is wiped, where reserve() and a growing append() would free
// it as it is: for a buffer that a peer's message (a user's document) is read into.
inline void reserveWiped(std::string& text, std::size_t capacity) {
    if (capacity <= text.capacity())
        return;
    std::string larger;
    larger.reserve(capacity);
    larger.append(text);
    wipe(text);
    text.swap(larger);
}

inline void wipe(QString& secret) {
    // A buffer shared with another copy is left to that copy's owner.
    if (!secret.isEmpty() && secret.isDetached())
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()) * sizeof(QChar));
    secret.clear();
}

inline void wipe(QByteArray& secret) {
    if (!secret.isEmpty() && secret.isDetached())
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()));
    secret.clear();
}
