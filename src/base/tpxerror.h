#pragma once

#include "terrorrecord.h"

#include <QMutex>
#include <memory>
#include <string>
#include <vector>

// The error list that nearly every class inherits as a virtual base, so that an object holds
// exactly one list however many of its bases derive from it. Holds at most 51 records; the
// oldest is dropped first. Every operation locks the list itself; the mutex is not recursive,
// so no operation calls another one while holding it.
class TPXError {
public:
    static constexpr std::size_t maxRecords = 51;

    TPXError();
    TPXError(const TPXError&) = delete;
    TPXError& operator=(const TPXError&) = delete;
    virtual ~TPXError();

    virtual int clear();
    virtual int setLastError(std::string location, int errorNo, std::string message,
                             std::string desc);
    virtual int getLastError(std::string& location, int& errorNo, std::string& message,
                             std::string& desc);
    virtual void printErrorList();
    virtual void getErrorDump(std::string& dump, int clearAfter, std::string separator);
    virtual int selfTest(int& failures);

private:
    QMutex errorMutex;
    std::vector<std::unique_ptr<TErrorRecord>> errorList;
};

// The message of the list's last entry, followed by its description unless that is left out
// (a description may repeat a whole address or request): the reason a trace line gives.
std::string lastErrorReason(TPXError& list, bool withDescription = true);
