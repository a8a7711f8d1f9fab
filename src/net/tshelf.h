// Store of values under dotted paths such as "config.smartcard.ReaderName", shared between
// threads: text entries and number entries in two separate name spaces under one mutex.
#pragma once

#include "tpxerror.h"

#include <QMutex>
#include <map>
#include <string>

class TShelf : public virtual TPXError {
public:
    TShelf();
    ~TShelf() override;

    // Each operation with a lock flag takes the shelf's mutex only when the flag is not 0 and
    // then releases it before it returns; with 0 it neither takes nor releases it, for callers
    // that hold it through lock() already.
    virtual int getEntry(std::string path, int& entry, int lock);
    virtual int getEntry(std::string path, std::string& value, int lock);
    virtual int setEntry(std::string path, int entry, int lock);
    virtual int setEntry(std::string path, std::string value, int lock);
    // Prints every text entry; an entry whose path ends in "pin" (any letter case) shows only
    // its length.
    virtual int dump(int lock);

    int lock();
    int unlock();
    int getAll(std::map<std::string, std::string>& entries, int lock);
    // Removes every text entry whose path begins with path.
    int eraseAll(std::string path, int lock);

private:
    QMutex shelfMutex;
    std::map<std::string, std::string> texts;
    std::map<std::string, int> numbers;
};
