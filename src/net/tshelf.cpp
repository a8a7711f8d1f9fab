/*
 * Keeps texts and numbers in two ordered maps, with one mutex over both. Operations build a
 * FlagLock first, so the caller's flag decides whether they take the mutex or rely on the caller
 * holding it through lock(). Text values are treated as possible secrets: they are wiped before
 * they are replaced, erased or destroyed, and dump hides those that isSecretPath picks out.
 */
#include "tshelf.h"

#include "pxwipe.h"

#include <iostream>

namespace {
std::string location(const char* operation) {
    return std::string(".\\tshelf.cpp:") + operation;
}

// Holds the mutex for one operation when the caller's flag asks for it.
class FlagLock {
public:
    // The flag is turned into a pointer once, so the destructor releases exactly what the
    // constructor took.
    FlagLock(QMutex& m, int flag) : mutex(flag != 0 ? &m : nullptr) {
        if (mutex != nullptr)
            mutex->lock();
    }
    ~FlagLock() {
        if (mutex != nullptr)
            mutex->unlock();
    }
    FlagLock(const FlagLock&) = delete;
    FlagLock& operator=(const FlagLock&) = delete;

private:
    QMutex* mutex;
};

// The session-id client keeps the PIN under "pin"; any entry named so is shown by its length.
bool isSecretPath(const std::string& path) {
    static const char tail[] = "pin";
    const std::size_t n = sizeof tail - 1;
    if (path.size() < n)
        return false;
    // Compares the last three characters without regard to case: "pin" and "card.PIN" match,
    // "pin.old" does not.
    for (std::size_t i = 0; i < n; ++i) {
        const char c = path[path.size() - n + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != tail[i])
            return false;
    }
    return true;
}
} // namespace

TShelf::TShelf() = default;

TShelf::~TShelf() {
    for (auto& entry : texts)
        wipe(entry.second);
}

int TShelf::getEntry(std::string path, int& entry, int lock) {
    FlagLock guard(shelfMutex, lock);
    if (path.empty()) {
        setLastError(location("getEntry"), 2, "path is empty", "");
        return 0;
    }
    auto it = numbers.find(path);
    if (it == numbers.end()) {
        setLastError(location("getEntry"), 2, "entry not found", path);
        return 0;
    }
    entry = it->second;
    return 1;
}

int TShelf::getEntry(std::string path, std::string& value, int lock) {
    FlagLock guard(shelfMutex, lock);
    value.clear();
    if (path.empty()) {
        setLastError(location("getEntry"), 2, "path is empty", "");
        return 0;
    }
    // A missing text is an ordinary answer: 0 without an error entry, whereas the number variant
    // records one.
    auto it = texts.find(path);
    if (it == texts.end())
        return 0;
    value = it->second;
    return 1;
}

int TShelf::setEntry(std::string path, int entry, int lock) {
    FlagLock guard(shelfMutex, lock);
    if (path.empty()) {
        setLastError(location("setEntry"), 2, "path is empty", "");
        return 0;
    }
    numbers[path] = entry;
    return 1;
}

int TShelf::setEntry(std::string path, std::string value, int lock) {
    FlagLock guard(shelfMutex, lock);
    std::string& slot = texts[path];
    // The old text is wiped first because the move assignment may release its memory. For a new
    // path, operator[] has just created an empty slot.
    wipe(slot);
    slot = std::move(value);
    return 1;
}

int TShelf::dump(int lock) {
    FlagLock guard(shelfMutex, lock);
    for (const auto& [path, value] : texts) {
        if (isSecretPath(path))
            std::cout << path << "=<" << value.size() << " characters>\n";
        else
            std::cout << path << "=" << value << "\n";
    }
    std::cout << std::flush;
    return 1;
}

// The mutex is not recursive: until unlock(), the same thread must pass 0 as lock flag, or it
// waits for itself.
int TShelf::lock() {
    shelfMutex.lock();
    return 1;
}

int TShelf::unlock() {
    shelfMutex.unlock();
    return 1;
}

int TShelf::getAll(std::map<std::string, std::string>& entries, int lock) {
    entries.clear();
    FlagLock guard(shelfMutex, lock);
    entries = texts;
    return 1;
}

int TShelf::eraseAll(std::string path, int lock) {
    FlagLock guard(shelfMutex, lock);
    if (path.empty()) {
        setLastError(location("eraseAll"), 2, "path is empty", "");
        return 0;
    }
    // Paths with a common beginning are neighbours in the ordered map.
    auto it = texts.lower_bound(path);
    // The match is by characters, not by dotted parts: "config.a" also removes "config.ab". erase
    // returns the next entry, which keeps the iterator valid.
    while (it != texts.end() && it->first.compare(0, path.size(), path) == 0) {
        wipe(it->second);
        it = texts.erase(it);
    }
    return 1;
}
