// A reply body of the update server read as Latin-1 XML, and the texts of its fields.
//
// A download or image reply carries a whole file as Base64 text, and the XML reader would spend
// most of a large download on it, character by character. Long runs of text that XML takes as
// they stand (the Base64 alphabet and blanks between two pieces of markup) are therefore kept
// aside as they arrived: the reader sees one stand-in character for each, and a field's text
// gets the run back in its place. The fields come out as a reading of the whole body gives them.
// A body longer than a download reply may be (downloadReplyLimit), or beyond the bounds of
// xmlWithinBounds, reads as no XML: every field is empty.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <cstddef>
#include <string>
#include <vector>

class TReplyDocument {
public:
    explicit TReplyDocument(std::string body);

    // The text of the root's first child element of that name; empty when there is none or the
    // body is not XML.
    std::string field(const char* name) const;
    // The text of that field decoded as Base64 lines into out, as decodeBase64Lines(out,
    // field(name)) gives it. A field that is one long run is decoded where it arrived, in the
    // body, which out then takes over: a large file is never copied as text. The last call on a
    // document: its fields are empty afterwards.
    int takeBase64Field(const char* name, std::string& out);

private:
    struct Run {
        std::size_t offset;
        std::size_t length;
    };

    static std::vector<Run> longRuns(const std::string& text);
    void appendRun(std::string& out, const Run& run) const;

    std::string body;
    std::vector<Run> runs;
    // The root lives in the document that owns it: a node outliving its document points into
    // freed memory.
    QDomDocument document;
    QDomElement root;
};
