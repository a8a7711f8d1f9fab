// A sectioned configuration held in memory (section name to key to value), read from and
// written to text files of "[section]" lines and "key=value" lines.
#pragma once

#include "tpxerror.h"

#include <map>
#include <string>

class TConfigParser : public virtual TPXError {
public:
    using Section = std::map<std::string, std::string>;

    TConfigParser();
    ~TConfigParser() override;

    virtual bool isEmpty();
    virtual int getSection(std::string section, Section& values);
    // exact 0 compares section and key without regard to letter case.
    virtual int getValue(std::string section, std::string key, int exact, std::string& value);
    virtual int getIntValue(std::string section, std::string key, int& value);
    virtual int getValue(std::string section, std::string key, std::string& value);
    virtual int readConfigFile(std::string fileName, int removeQuotes);
    // Keeps the previous file as fileName + ".bak" unless such a backup exists already.
    virtual int writeConfigFile(std::string fileName);
    virtual int newSection(std::string section, int replace);
    virtual int newValue(std::string section, std::string key, std::string value, int replace);
    virtual int setValue(std::string section, std::string key, std::string value, int replace);
    virtual int deleteSection(std::string section);
    virtual int deleteValue(std::string section, std::string key);
    virtual int getAllValues(std::string prefix, Section& values);
    // Removes every section. It shares its name with the error list's clear, which the class
    // keeps reaching through getErrorDump.
    int clear() override;
    virtual int dump();
    virtual int runSelfTest();
    virtual int lock();
    virtual int unlock();

    void getErrorDump(std::string& dump, int clearAfter, std::string separator) override;
    // Checks the class's operations; reads "selftest.cfg" in the current directory.
    int selfTest(int& failedCheck) override;

private:
    std::map<std::string, Section> sections;
};
