#pragma once

#include <string>

// Reads the body of a gui server's request: the method named by the document element's first
// child "name", and for a "digitalsignature" request the data to sign, Base64 text in one or
// more "\n"-separated lines under params/document. Bodies are Latin-1 bytes. Knows no widget,
// so that a fuzz target can drive it alone.
class TGUIRequestDocument {
public:
    enum Result {
        ok = 0,
        notXml,         // the body is not a well-formed XML document
        noName,         // the document element has no child named "name"
        nameNotElement, // that child is not an element
        empty,          // the body is empty
        noDocument,     // params/document is missing or holds no text
        notBase64,      // a line of the document is not Base64
    };

    // The method name; detail says where the XML parser stopped when the result is notXml.
    static Result methodName(const std::string& request, std::string& name, std::string& detail);
    // The decoded bytes of params/document.
    static Result signatureData(const std::string& request, std::string& data);
};
