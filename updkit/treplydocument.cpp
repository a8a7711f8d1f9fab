#include "treplydocument.h"

#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "pxxmlguard.h"
#include "updkitprotocol.h"

#include <QDomDocument>
#include <QString>
#include <array>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Shorter runs are left to the XML reader: they cost it little.
constexpr std::size_t kLongRun = 64;
// The stand-ins come from the private use area, which a Latin-1 body cannot contain; a body
// with a character reference could, so such a body is read whole.
constexpr char16_t kFirstStandIn = 0xE000;
constexpr std::size_t kStandIns = 0xF900 - 0xE000;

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

} // namespace

// The long runs of the text, as far as stand-ins last. A run starts right after a ">" and ends
// right before a "<"; a blank run is left in place, since the reader drops a text of blanks alone.
std::vector<TReplyDocument::Run> TReplyDocument::longRuns(const std::string& text) {
    std::vector<Run> found;
    std::size_t pos = 0;
    while (found.size() < kStandIns) {
        const std::size_t open = text.find('>', pos);
        if (open == std::string::npos)
            break;
        const std::size_t begin = open + 1;
        std::size_t end = begin;
        while (end < text.size() && isBlank(text[end]))
            ++end;
        const bool blank = end == text.size() || !isPlain(text[end]);
        end = plainEnd(text, end);
        if (end < text.size() && text[end] == '<' && end - begin >= kLongRun && !blank)
            found.push_back({begin, end - begin});
        pos = end;
    }
    return found;
}

TReplyDocument::TReplyDocument(std::string replyBody) : body(std::move(replyBody)) {
    // No reply is read beyond the download's bound, which takes the largest file an update
    // carries; a longer body came from elsewhere and is read as no XML, before any pass over it.
    if (body.size() > downloadReplyLimit) {
        std::string().swap(body);
        return;
    }
    // A large body is mostly its runs, and a run holds no character that the checks below look
    // for (markup, quotes, NUL, "&"): they read the body with each run cut down to one plain
    // character, which gives what they give on the whole body, in one pass over it.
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
    // The body is read as text that ends at a NUL, and a body with a character reference is
    // read whole (see the stand-ins): both are rare, and both are read as the text gives them.
    if (outline.find('\0') != std::string::npos || outline.find("&#") != std::string::npos) {
        runs.clear();
        const std::size_t nul = body.find('\0');
        if (nul != std::string::npos)
            body.resize(nul);
        if (body.find("&#") == std::string::npos)
            runs = longRuns(body);
    }

    std::size_t kept = body.size();
    for (const Run& run : runs)
        kept -= run.length;
    QString text;
    text.reserve(static_cast<qsizetype>(kept + runs.size()));
    std::size_t copied = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        text += QLatin1StringView(body.data() + copied,
                                  static_cast<qsizetype>(runs[i].offset - copied));
        text += QChar(static_cast<char16_t>(kFirstStandIn + i));
        copied = runs[i].offset + runs[i].length;
    }
    text += QLatin1StringView(body.data() + copied, static_cast<qsizetype>(body.size() - copied));

    if (document.setContent(text))
        root = document.documentElement();
}

std::string TReplyDocument::field(const char* name) const {
    if (root.isNull())
        return {};
    const QString text = root.namedItem(QString::fromLatin1(name)).toElement().text();
    std::string out;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const std::size_t run = static_cast<std::size_t>(c - kFirstStandIn);
        if (c < kFirstStandIn || run >= runs.size())
            continue;
        out += qstringToString(text.mid(from, i - from));
        appendRun(out, runs[run]);
        from = i + 1;
    }
    out += qstringToString(text.mid(from));
    return out;
}

// As the XML reader gives text: each line end as "\n", whether it came as CR LF or a CR alone.
void TReplyDocument::appendRun(std::string& out, const Run& run) const {
    const char* data = body.data() + run.offset;
    std::size_t size = run.length;
    out.reserve(out.size() + size);
    while (const void* found = std::memchr(data, '\r', size)) {
        const auto cr = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        out.append(data, cr);
        out += '\n';
        const std::size_t skip = cr + 1 < size && data[cr + 1] == '\n' ? 2 : 1;
        data += cr + skip;
        size -= cr + skip;
    }
    out.append(data, size);
}

int TReplyDocument::takeBase64Field(const char* name, std::string& out) {
    out.clear();
    QString text;
    if (!root.isNull())
        text = root.namedItem(QString::fromLatin1(name)).toElement().text();
    const char16_t only = text.size() == 1 ? text[0].unicode() : 0;
    const std::size_t run = static_cast<std::size_t>(only - kFirstStandIn);
    if (only < kFirstStandIn || run >= runs.size()) {
        const int result = decodeBase64Lines(out, field(name));
        root = QDomElement();
        return result;
    }
    const Run taken = runs[run];
    runs.clear();
    root = QDomElement();
    // The reader would give each CR LF or CR alone as a line end: so does the decoder here.
    const int result = decodeBase64LinesInPlace(body, taken.offset, taken.length, true);
    out = std::move(body);
    body.clear();
    return result;
}
