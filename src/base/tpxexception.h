#pragma once

#include <string>

// Carries an error out of a constructor, which cannot return a result code.
class TPXException {
public:
    TPXException() = default;

    void set(std::string className, std::string methodName, int errorNo, std::string message,
             std::string description);
    // "Exception Nr. <no> in <class>.<method> : <message>"; the description is left out.
    void getMessage(std::string& text) const;

    int errorNo = 0;
    std::string className;
    std::string methodName;
    std::string message;
    std::string description;
};
