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
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <functional>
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
        bool references;
    };

    static std::vector<Run> longRuns(const std::string& text);
    void assignStandIns();
    // The run a character of the reader's text stands in for; npos when it is text of its own.
    std::size_t runOf(char16_t c) const;
    // The pieces of text under element, as QDomElement::text() joins them; cdata is set for a
    // piece from a CDATA section, where references are text as they stand.
    static void forEachText(const QDomElement& element,
                            const std::function<void(QStringView, bool cdata)>& piece);
    void appendRun(std::string& out, const Run& run, bool resolve) const;
    // The run's text as a field outside a CDATA section gives it, written over the run's own
    // place in the body (it is never longer); its new length.
    std::size_t resolveInPlace(const Run& run);

    std::string body;
    std::vector<Run> runs;
    // For each character of the private use area the reader may meet, the run it stands in for
    // (an index into runs), or -1; a character that a reference outside the runs gives stands
    // for none.
    std::vector<std::int32_t> standIns;
    // The root lives in the document that owns it: a node outliving its document points into
    // freed memory.
    QDomDocument document;
    QDomElement root;
};
