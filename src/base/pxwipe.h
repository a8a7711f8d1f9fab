// Overwrites text that held a secret (a PIN, a key, a command carrying either, a user's document)
// and empties it, so that nothing of it is left behind in freed memory.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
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

// A copy of text in a buffer of its own, where a copy of a QString shares its buffer: a secret
// handed on by its owner, which the receiver then wipes without touching the owner's.
inline QString unsharedCopy(const QString& text) {
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

// A buffer shared with another copy (a QString or QByteArray assigned from another, one made
// with fromRawData) is not wiped here, which would wipe the other copy's text under its owner,
// and no call site is to hand one over: the builds with assertions (Debug: the sanitizer builds
// that run the tests) stop on it, a release build only empties this copy.
inline void wipe(QString& secret) {
    Q_ASSERT_X(secret.isEmpty() || secret.isDetached(), "wipe(QString&)",
               "the text shares its buffer with another copy and is not wiped");
    if (!secret.isEmpty() && secret.isDetached())
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()) * sizeof(QChar));
    secret.clear();
}

inline void wipe(QByteArray& secret) {
    Q_ASSERT_X(secret.isEmpty() || secret.isDetached(), "wipe(QByteArray&)",
               "the bytes share their buffer with another copy and are not wiped");
    if (!secret.isEmpty() && secret.isDetached())
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()));
    secret.clear();
}
