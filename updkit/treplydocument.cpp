#include "treplydocument.h"

#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "pxxmlguard.h"
#include "updkitprotocol.h"

#include <QDomDocument>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Shorter runs are left to the XML reader: they cost it little.
constexpr std::size_t kLongRun = 64;
// The stand-ins come from the private use area, which a Latin-1 body cannot contain but a
// character reference can name: the characters that references outside the runs name are
// not used as stand-ins. No name may hold one, so the reader never takes one for a name's part.
constexpr char16_t kFirstStandIn = 0xE000;
constexpr std::size_t kStandIns = 0xF900 - 0xE000;

bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the reference that starts with the "&" at data[0] and the character it names,
// as the XML reader resolves it in text: a character reference ("&#65;", "&#x41;", any number of
// leading zeros) to a character XML allows, or one of XML's five own entities. 0 for anything
// else, which is left to the reader.
std::size_t referenceAt(const char* data, std::size_t size, std::uint32_t& value) {
    if (size >= 3 && data[1] == '#') {
        const bool hex = data[2] == 'x';
        std::size_t i = hex ? 3 : 2;
        const std::size_t digits = i;
        std::uint32_t v = 0;
        for (; i < size; ++i) {
            const char c = data[i];
            std::uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<std::uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                break;
            v = v * (hex ? 16 : 10) + d;
            if (v > 0x10FFFF)
                return 0;
        }
        if (i == digits || i == size || data[i] != ';' || !isXmlChar(v))
            return 0;
        value = v;
        return i + 1;
    }
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const std::string_view rest(data, std::min<std::size_t>(size, 6));
    for (const auto& [name, c] : entities) {
        if (rest.starts_with(name)) {
            value = static_cast<unsigned char>(c);
            return name.size();
        }
    }
    return 0;
}

// A resolved character as the fields give it: Latin-1, and "?" for each UTF-16 unit beyond it.
char* putResolved(char* out, std::uint32_t value) {
    if (value <= 0xFF) {
        *out++ = static_cast<char>(value);
    } else {
        *out++ = '?';
        if (value > 0xFFFF)
            *out++ = '?';
    }
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Characters that XML takes as they stand wherever text may go, line ends apart.
constexpr auto plain = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789+/= \t\r\n"))
        table[c] = true;
    return table;
}();

bool isPlain(char c) {
    return plain[static_cast<unsigned char>(c)];
}

#if defined(__x86_64__)
// Thirty-two characters at a time by two table lookups, one per half of each byte: the high half
// picks the classes of its column of the code table, the low half those classes that hold it,
// and a character is plain when the two have a class in common. The classes: 1 tab, line feed
// and carriage return; 2 blank, "+" and "/"; 4 digits and "="; 8 "A" to "O" and "a" to "o";
// 16 "P" to "Z" and "p" to "z". Bytes from 0x80 on have no class.
__attribute__((target("avx2"))) std::size_t plainEndAvx2(const char* data, std::size_t pos,
                                                         std::size_t size) {
    const __m256i byHigh = _mm256_setr_epi8(1, 0, 2, 4, 8, 16, 8, 16, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                            2, 4, 8, 16, 8, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i byLow = _mm256_setr_epi8(
        2 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16,
        8 | 4 | 16, 8 | 4 | 16, 1 | 8 | 4 | 16, 1 | 8 | 16, 2 | 8, 8, 1 | 4 | 8, 8, 2 | 8,
        2 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16, 8 | 4 | 16,
        8 | 4 | 16, 8 | 4 | 16, 1 | 8 | 4 | 16, 1 | 8 | 16, 2 | 8, 8, 1 | 4 | 8, 8, 2 | 8);
    const __m256i lowHalf = _mm256_set1_epi8(0x0F);
    while (pos + 32 <= size) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), lowHalf);
        // A byte from 0x80 on finds no class: its high half names an empty column, and its
        // set top bit makes the low half's lookup 0.
        const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0x8F)));
        const __m256i common =
            _mm256_and_si256(_mm256_shuffle_epi8(byHigh, high), _mm256_shuffle_epi8(byLow, low));
        const auto mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(common, _mm256_setzero_si256())));
        if (mask != 0)
            return pos + static_cast<std::size_t>(__builtin_ctz(mask));
        pos += 32;
    }
    return pos;
}
#endif

// Where the plain characters from pos on end: a run of a large file's Base64 text is most of
// the body, so it is tested many characters at a time where the processor can.
std::size_t plainEnd(const std::string& text, std::size_t pos) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        pos = plainEndAvx2(text.data(), pos, text.size());
#endif
#if defined(__SSE2__)
    const auto inRange = [](__m128i x, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    // Bytes from 0x80 on compare as negative, below every range.
    while (pos + 16 <= text.size()) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        __m128i accepted = _mm_or_si128(inRange(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z'),
                                        inRange(x, '0', '9'));
        for (char c : {'+', '/', '=', ' ', '\t', '\r', '\n'})
            accepted = _mm_or_si128(accepted, _mm_cmpeq_epi8(x, _mm_set1_epi8(c)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(accepted));
        if (mask != 0xFFFF)
            return pos + static_cast<std::size_t>(__builtin_ctz(~mask));
        pos += 16;
    }
#endif
    while (pos < text.size() && isPlain(text[pos]))
        ++pos;
    return pos;
}

// Writes the text of a run to put as the XML reader gives it: each line end as "\n", whether it
// came as CR LF or a CR alone, and, when resolve is set, each reference as the character it
// names (a CR that a reference names stays a CR). What is written is never longer than the run,
// so put may be the run's own place. Returns the length written.
std::size_t readRun(const char* data, std::size_t size, char* put, bool resolve) {
    char* const start = put;
    const char* const stop = data + size;
    const auto copyLines = [&](const char* to) {
        while (data < to) {
            const void* found = std::memchr(data, '\r', static_cast<std::size_t>(to - data));
            const char* cr = found ? static_cast<const char*>(found) : to;
            std::memmove(put, data, static_cast<std::size_t>(cr - data));
            put += cr - data;
            data = cr;
            if (cr < to) {
                *put++ = '\n';
                data += cr + 1 < to && cr[1] == '\n' ? 2 : 1;
            }
        }
    };
    if (!resolve) {
        copyLines(stop);
        return static_cast<std::size_t>(put - start);
    }
    while (data < stop) {
        if (*data != '&') {
            const void* found = std::memchr(data, '&', static_cast<std::size_t>(stop - data));
            copyLines(found ? static_cast<const char*>(found) : stop);
            if (data == stop)
                break;
        }
        // Within a run every "&" starts a reference that referenceAt resolves.
        std::uint32_t value = 0;
        const std::size_t length = referenceAt(data, static_cast<std::size_t>(stop - data), value);
        put = putResolved(put, value);
        data += length;
    }
    return static_cast<std::size_t>(put - start);
}

} // namespace

// The long runs of the text, as far as stand-ins last. A run starts right after a ">" and ends
// right before a "<"; a run of blanks alone is left in place, since the reader drops a text of
// blanks alone (and of blanks that references name). A reference that the
// reader would not resolve as referenceAt does ends a run, and the text around it is the
// reader's.
std::vector<TReplyDocument::Run> TReplyDocument::longRuns(const std::string& text) {
    std::vector<Run> found;
    std::size_t pos = 0;
    while (found.size() < kStandIns) {
        const std::size_t open = text.find('>', pos);
        if (open == std::string::npos)
            break;
        const std::size_t begin = open + 1;
        std::size_t end = begin;
        bool blank = true;
        bool references = false;
        for (;;) {
            if (blank) {
                while (end < text.size() && isBlank(text[end]))
                    ++end;
                blank = end == text.size() || !isPlain(text[end]);
            }
            end = plainEnd(text, end);
            // A file's text may be written as references alone: they are read one after another
            // here, without a look for plain characters between each two.
            std::size_t length = 0;
            std::uint32_t value = 0;
            while (end < text.size() && text[end] == '&' &&
                   (length = referenceAt(text.data() + end, text.size() - end, value)) != 0) {
                // The reader takes a text of blanks for none, whatever blanks references name.
                blank = blank && QChar::isSpace(static_cast<char32_t>(value));
                references = true;
                end += length;
            }
            if (end == text.size() || !isPlain(text[end]))
                break;
        }
        if (end < text.size() && text[end] == '<' && end - begin >= kLongRun && !blank)
            found.push_back({begin, end - begin, references});
        pos = end;
    }
    return found;
}

// Each run gets a character of the private use area that no character reference outside the
// runs names. A run beyond the last such character is given back to the reader, and what its
// own references name is then no stand-in either.
void TReplyDocument::assignStandIns() {
    std::vector<bool> named(kStandIns, false);
    std::size_t namedCount = 0;
    const auto markNamed = [&](std::size_t from, std::size_t to) {
        std::uint32_t value = 0;
        for (std::size_t at = from; at < to; ++at) {
            const void* found = std::memchr(body.data() + at, '&', to - at);
            if (!found)
                return;
            at = static_cast<std::size_t>(static_cast<const char*>(found) - body.data());
            if (referenceAt(body.data() + at, to - at, value) == 0 || value < kFirstStandIn ||
                value >= kFirstStandIn + kStandIns || named[value - kFirstStandIn])
                continue;
            named[value - kFirstStandIn] = true;
            ++namedCount;
        }
    };
    std::size_t from = 0;
    for (const Run& run : runs) {
        markNamed(from, run.offset);
        from = run.offset + run.length;
    }
    markNamed(from, body.size());
    while (runs.size() > kStandIns - namedCount) {
        const Run last = runs.back();
        runs.pop_back();
        markNamed(last.offset, last.offset + last.length);
    }
    standIns.assign(kStandIns, -1);
    std::size_t next = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        while (named[next])
            ++next;
        standIns[next++] = static_cast<std::int32_t>(i);
    }
}

std::size_t TReplyDocument::runOf(char16_t c) const {
    const std::size_t index = static_cast<std::size_t>(c - kFirstStandIn);
    if (c < kFirstStandIn || index >= standIns.size() || standIns[index] < 0)
        return std::string::npos;
    return static_cast<std::size_t>(standIns[index]);
}

TReplyDocument::TReplyDocument(std::string replyBody) : body(std::move(replyBody)) {
    // No reply is read beyond the download's bound, which takes the largest file an update
    // carries; a longer body came from elsewhere and is read as no XML, before any pass over it.
    if (body.size() > downloadReplyLimit) {
        std::string().swap(body);
        return;
    }
    // A large body is mostly its runs, and a run holds no character that the checks below look
    // for (markup, quotes, NUL, references to entities XML does not define): they read the body
    // with each run cut down to one plain character, which gives what they give on the whole
    // body, in one pass over it.
    runs = longRuns(body);
    std::string outline;
    std::size_t from = 0;
    for (const Run& run : runs) {
        outline.append(body, from, run.offset - from);
        outline += 'A';
        from = run.offset + run.length;
    }
    outline.append(body, from);

    // A reply beyond the bounds of the document guard is read as no XML at all: its fields are
    // empty.
    if (!xmlWithinBounds(outline)) {
        body.clear();
        runs.clear();
        return;
    }
    // The body is read as text that ends at a NUL.
    std::string().swap(outline);
    if (const std::size_t nul = body.find('\0'); nul != std::string::npos) {
        body.resize(nul);
        runs = longRuns(body);
    }
    assignStandIns();

    std::size_t kept = body.size();
    for (const Run& run : runs)
        kept -= run.length;
    std::vector<char16_t> standInOf(runs.size());
    for (std::size_t c = 0; c < standIns.size(); ++c)
        if (standIns[c] >= 0)
            standInOf[static_cast<std::size_t>(standIns[c])] =
                static_cast<char16_t>(kFirstStandIn + c);
    QString text;
    text.reserve(static_cast<qsizetype>(kept + runs.size()));
    std::size_t copied = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        text += QLatin1StringView(body.data() + copied,
                                  static_cast<qsizetype>(runs[i].offset - copied));
        text += QChar(standInOf[i]);
        copied = runs[i].offset + runs[i].length;
    }
    text += QLatin1StringView(body.data() + copied, static_cast<qsizetype>(body.size() - copied));

    if (document.setContent(text))
        root = document.documentElement();
}

void TReplyDocument::forEachText(const QDomElement& element,
                                 const std::function<void(QStringView, bool cdata)>& piece) {
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isCDATASection() || node.isText())
            piece(node.nodeValue(), node.isCDATASection());
        else if (node.isElement())
            forEachText(node.toElement(), piece);
    }
}

std::string TReplyDocument::field(const char* name) const {
    if (root.isNull())
        return {};
    std::string out;
    forEachText(root.namedItem(QString::fromLatin1(name)).toElement(),
                [&](QStringView text, bool cdata) {
                    qsizetype from = 0;
                    for (qsizetype i = 0; i < text.size(); ++i) {
                        const std::size_t run = runOf(text[i].unicode());
                        if (run == std::string::npos)
                            continue;
                        out += qstringToString(text.mid(from, i - from).toString());
                        appendRun(out, runs[run], !cdata);
                        from = i + 1;
                    }
                    out += qstringToString(text.mid(from).toString());
                });
    return out;
}

void TReplyDocument::appendRun(std::string& out, const Run& run, bool resolve) const {
    const std::size_t start = out.size();
    out.resize(start + run.length);
    const std::size_t length = readRun(body.data() + run.offset, run.length, out.data() + start,
                                       resolve && run.references);
    out.resize(start + length);
}

std::size_t TReplyDocument::resolveInPlace(const Run& run) {
    char* const start = body.data() + run.offset;
    return readRun(start, run.length, start, true);
}

int TReplyDocument::takeBase64Field(const char* name, std::string& out) {
    out.clear();
    // The field's text is one run alone, or the text of a whole reading.
    std::size_t pieces = 0;
    std::size_t only = std::string::npos;
    bool onlyInCdata = false;
    if (!root.isNull())
        forEachText(root.namedItem(QString::fromLatin1(name)).toElement(),
                    [&](QStringView text, bool cdata) {
                        if (text.isEmpty())
                            return;
                        ++pieces;
                        only = text.size() == 1 ? runOf(text[0].unicode()) : std::string::npos;
                        onlyInCdata = cdata;
                    });
    if (pieces != 1 || only == std::string::npos) {
        const int result = decodeBase64Lines(out, field(name));
        root = QDomElement();
        return result;
    }
    Run taken = runs[only];
    runs.clear();
    root = QDomElement();
    if (taken.references && !onlyInCdata) {
        // Resolved where it stands, a reference's CR is text, no line end.
        taken.length = resolveInPlace(taken);
        const int result = decodeBase64LinesInPlace(body, taken.offset, taken.length, false);
        out = std::move(body);
        body.clear();
        return result;
    }
    // The reader would give each CR LF or CR alone as a line end: so does the decoder here.
    const int result = decodeBase64LinesInPlace(body, taken.offset, taken.length, true);
    out = std::move(body);
    body.clear();
    return result;
}
