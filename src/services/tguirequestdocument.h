#pragma once

#include <string>

// Reads the body of a gui server's request: the method named by the document element's first
// child "name", and for a "digitalsignature" request the data to sign, Base64 text in one or
// more "\n"-separated lines under params/document. Bodies are Latin-1 bytes. The body is parsed
// once, when the reader is built, and the parsed tree is let go there: the reader keeps the
// method name and the decoded data, nothing else of the document. A body beyond the bounds of
// xmlWithinBounds (size, nesting, nodes, attributes, entity references, a DTD subset) is not
// parsed at all and reads as no XML. Knows no widget, so that a fuzz target can drive it alone.
class TGUIRequestDocument {
public:
    enum Result {
        ok = 0,
        notXml,         // the body is not a well-formed XML document, or is beyond the bounds
        noName,         // the document element has no child named "name"
        nameNotElement, // that child is not an element
        empty,          // the body is empty
        noDocument,     // params/document is missing or holds no text
        notBase64,      // a line of the document is not Base64
    };

    // Largest body read. The gui server sends the data to sign as Base64 in the body, so this
    // takes documents of up to 12 MiB: far more than anybody reads on the signing page before
    // signing it, and small enough that the page and the parser stay quick.
    static constexpr std::size_t mostBytes = 16u << 20;

    explicit TGUIRequestDocument(const std::string& request);
    TGUIRequestDocument(const TGUIRequestDocument&) = default;
    TGUIRequestDocument& operator=(const TGUIRequestDocument&) = default;
    // The decoded document is a user's: nothing of it stays in freed memory.
    ~TGUIRequestDocument();

    // The method name; detail says where the XML parser stopped when the result is notXml.
    Result methodName(std::string& name, std::string& detail) const;
    // The decoded bytes of params/document.
    Result signatureData(std::string& data) const;

    // The same, each on a reader of its own.
    static Result methodName(const std::string& request, std::string& name, std::string& detail);
    static Result signatureData(const std::string& request, std::string& data);

private:
    bool isEmpty;
    bool parsed = false;
    std::string detail;
    Result nameResult = noName;
    std::string name;
    Result decodedResult = noDocument;
    std::string decoded;
};
