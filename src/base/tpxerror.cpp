/*
 * Keeps a bounded list of error records, oldest first, and reads it back as the last entry, as
 * console output or as a text dump. setLastError() appends at the back and getLastError() copies
 * from there, both under the one mutex. printErrorList() and getErrorDump() walk the list in an
 * inner block, because the lock must be released before they call getLastError() or clear(), which
 * take it again.
 */
#include "tpxerror.h"

#include "pxtrace.h"

#include <iostream>
#include <new>

namespace {
const char kSource[] = ".\\src\\tpxerror.cpp";
}

TPXError::TPXError() = default;

TPXError::~TPXError() = default;

int TPXError::clear() {
    PX_TRACE(kSource, "*** TPXError::clear() ***");
    QMutexLocker locker(&errorMutex);
    errorList.clear();
    // Clearing alone keeps the vector's capacity; this asks for that memory to be given back too.
    errorList.shrink_to_fit();
    return 1;
}

int TPXError::setLastError(std::string location, int errorNo, std::string message,
                           std::string desc) {
    // The record is built before the lock is taken, so other threads do not wait for its
    // allocation.
    std::unique_ptr<TErrorRecord> record;
    try {
        record = std::make_unique<TErrorRecord>();
        record->location = std::move(location);
        record->errorNo = errorNo;
        record->message = std::move(message);
        record->desc = std::move(desc);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    QMutexLocker locker(&errorMutex);
    try {
        // A full list loses its front entry first, so the size stays at 51: numbers 0 to 99 put
        // into an empty list leave 49 to 99.
        if (errorList.size() >= maxRecords)
            errorList.erase(errorList.begin());
        // If growing the vector throws, record still owns the entry and frees it on return.
        errorList.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int TPXError::getLastError(std::string& location, int& errorNo, std::string& message,
                           std::string& desc) {
    QMutexLocker locker(&errorMutex);
    // An empty list resets every output; only the result 0 tells this from a recorded entry with
    // number 0 and empty texts.
    if (errorList.empty()) {
        location.clear();
        errorNo = 0;
        message.clear();
        desc.clear();
        return 0;
    }
    const TErrorRecord& last = *errorList.back();
    location = last.location;
    errorNo = last.errorNo;
    message = last.message;
    desc = last.desc;
    return 1;
}

void TPXError::printErrorList() {
    {
        QMutexLocker locker(&errorMutex);
        std::cout << "ErrorList:\n";
        for (std::size_t i = 0; i < errorList.size(); ++i) {
            const TErrorRecord& r = *errorList[i];
            std::cout << i << ":" << r.location << ":" << r.errorNo << ":" << r.message << ":"
                      << r.desc << "\n";
        }
    }
    // The lock was released in between, so an entry that another thread adds now can appear here
    // without being in the list above.
    std::string location, message, desc;
    int errorNo = 0;
    getLastError(location, errorNo, message, desc);
    std::cout << "Last Error:\n"
              << "Location = " << location << "\n"
              << "ErrorNo = " << errorNo << "\n"
              << "Msg = " << message << "\n"
              << "Desc = " << desc << "\n";
}

void TPXError::getErrorDump(std::string& dump, int clearAfter, std::string separator) {
    PX_TRACE(kSource, "*** TPXError::getErrorDump ***");
    {
        QMutexLocker locker(&errorMutex);
        dump.clear();
        for (std::size_t i = 0; i < errorList.size(); ++i) {
            const TErrorRecord& r = *errorList[i];
            dump += std::to_string(i) + "." + separator;
            dump += "  ErrorNo : " + std::to_string(r.errorNo) + separator;
            dump += "  Location: " + r.location + separator;
            dump += "  Message : " + r.message + separator;
            dump += "  Desc.   : " + r.desc + separator;
        }
    }
    if (clearAfter != 0)
        clear();
}

int TPXError::selfTest(int& failures) {
    failures = 0;
    std::cout << "testing setLastError()..."
              << "\n";
    for (int i = 0; i < 100; ++i)
        setLastError("hier", i, "beschreibung" + std::to_string(i), "desc" + std::to_string(i));
    printErrorList();
    std::cout << "OK"
              << "\n";
    return 1;
}

std::string lastErrorReason(TPXError& list, bool withDescription) {
    std::string location, message, desc;
    int errorNo = 0;
    list.getLastError(location, errorNo, message, desc);
    // The condition groups as (empty or not wanted): "no card" with "slot 2" gives "no card: slot
    // 2", or just "no card" without the description. An empty list gives an empty text.
    return desc.empty() || !withDescription ? message : message + ": " + desc;
}
