/*
 * Fills an exception's fields in one call and formats them as one line, such as "Exception Nr. 3
 * in A.b : text" for number 3, class A and method b.
 */
#include "tpxexception.h"

void TPXException::set(std::string newClassName, std::string newMethodName, int newErrorNo,
                       std::string newMessage, std::string newDescription) {
    className = std::move(newClassName);
    methodName = std::move(newMethodName);
    errorNo = newErrorNo;
    message = std::move(newMessage);
    description = std::move(newDescription);
}

void TPXException::getMessage(std::string& text) const {
    text = "Exception Nr. " + std::to_string(errorNo) + " in " + className + "." + methodName +
           " : " + message;
}
