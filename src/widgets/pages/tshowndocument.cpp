/*
 * Turns a document into its shown form slice by slice, from a read position that moves forward
 * only. next() adds a character as itself or as a code-point mark and breaks a piece before it
 * would grow too long; the count of the current piece carries over from one call to the next.
 * endsLine() tells it which spaces end a line.
 */
#include "tshowndocument.h"

#include "pxwipe.h"

#include <algorithm>
#include <utility>

namespace {

constexpr QChar openMark = QChar(0x27E8);
constexpr QChar closeMark = QChar(0x27E9);
// "⟨U+0000⟩"
constexpr qsizetype markLength = 8;

bool hasNoGlyphOfItsOwn(QChar c) {
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        return c != u' ';
    default:
        return c == openMark || c == closeMark || c == TShownDocument::continued;
    }
}

bool isBreak(QChar c) {
    return c == u'\r' || c == u'\n';
}

} // namespace

TShownDocument::TShownDocument(QString text) : data(std::move(text)) {}

TShownDocument::~TShownDocument() {
    wipe(data);
}

bool TShownDocument::atEnd() const {
    return at >= data.size();
}

// Expects positions that do not go back. With an "a", two spaces and a line break, the call for
// index 1 sets runEnd to 3 and the call for index 2 reuses that answer.
bool TShownDocument::endsLine(qsizetype space) {
    if (space >= runEnd) {
        runEnd = space;
        while (runEnd < data.size() && data.at(runEnd) == u' ')
            ++runEnd;
        runEndsLine = runEnd == data.size() || isBreak(data.at(runEnd));
    }
    return runEndsLine;
}

void TShownDocument::appendMark(QString& out, QChar c) {
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    const char16_t code = c.unicode();
    out += openMark;
    out += u"U+";
    // Four hex digits, highest first: a tab, code 9, gives 0009.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QChar(hex[(code >> shift) & 0xF]);
    out += closeMark;
}

QString TShownDocument::next(qsizetype maxChars) {
    QString out;
    // Room for the whole part at once: a part that grew would leave copies of the document in
    // freed memory. A character shows as at most a mark after the line break of a piece.
    out.reserve(std::min(maxChars, (data.size() - at) * (markLength + 2)) + markLength + 2);
    while (at < data.size() && out.size() < maxChars) {
        const QChar c = data.at(at);
        if (isBreak(c)) {
            if (c == u'\r' && at + 1 < data.size() && data.at(at + 1) == u'\n')
                ++at;
            ++at;
            out += u'\n';
            pieceSoFar = 0;
            continue;
        }
        const bool marked = hasNoGlyphOfItsOwn(c) || (c == u' ' && endsLine(at));
        const qsizetype length = marked ? markLength : 1;
        // With 75 characters shown, a mark of 8 would make 83, so it moves whole to the next line.
        if (pieceSoFar > 0 && pieceSoFar + length > pieceLength) {
            out += continued;
            out += u'\n';
            pieceSoFar = 0;
        }
        if (marked)
            appendMark(out, c);
        else
            out += c;
        pieceSoFar += length;
        ++at;
    }
    return out;
}
