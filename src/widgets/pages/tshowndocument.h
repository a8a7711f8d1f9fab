#pragma once

#include <QChar>
#include <QString>

// The data of a signature request as the signing page shows it, made in slices so that a
// document of many megabytes never holds the window for long.
//
// Every character the card signs is seen: one without a glyph of its own shows as its code point
// in angle brackets, and so does a space that ends a line, which would look like nothing. CR, LF
// and CR LF are one line break each. The view never wraps; a line longer than pieceLength shown
// characters goes on in the next line after the mark `continued`, so a break the view makes never
// looks like one the sender wrote. The marks lie outside Latin-1, the data's alphabet; should one
// of their characters come in all the same, it shows as its code point.
class TShownDocument {
public:
    static constexpr qsizetype pieceLength = 80;
    static constexpr QChar continued = QChar(0x21A9);

    explicit TShownDocument(QString data = QString());
    TShownDocument(const TShownDocument&) = delete;
    TShownDocument& operator=(const TShownDocument&) = delete;
    // The text is a user's document: nothing of it stays in freed memory.
    ~TShownDocument();

    // The next part of the shown text, about maxChars characters or a mark more; empty at the end.
    // The parts in turn, joined, are the whole shown text.
    QString next(qsizetype maxChars);
    bool atEnd() const;

private:
    void appendMark(QString& out, QChar c);
    bool endsLine(qsizetype space);

    QString data;
    qsizetype at = 0;
    qsizetype pieceSoFar = 0;
    // The end of the run of spaces last looked at, and whether a line break or the end
    // of the data follows it: looked up once per run, so a line of spaces costs no more than one
    // of letters.
    qsizetype runEnd = -1;
    bool runEndsLine = false;
};
