/*
 * Converts between integers, hex text and raw byte strings, and adds small helpers for text and
 * string maps. Nothing is stored between calls. binToHex and hexToBin carry the byte conversions,
 * and swapByteOrder chains them around reverseString. Malformed numbers and hex digits are
 * converted as far as they can be read, whereas the byte-trimming functions return 0 and leave the
 * caller's string as it was.
 */
#include "pxtoolbox.h"

#include "pxtrace.h"
#include "twipeguard.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace {
const char kSource[] = ".\\src\\pxtoolbox.cpp";

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isStripped(unsigned char c) {
    return c == 0 || std::isspace(c);
}

int clampToInt(long long v) {
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The entity reference written for an XML markup character; null for any other character.
const char* xmlEntity(char16_t c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    default:
        return nullptr;
    }
}
} // namespace

string intToString(int value) {
    return std::to_string(value);
}

// Reads like atoi but saturates: leading whitespace and one sign are accepted and reading stops at
// the first non-digit, so " -12x" is -12 and "abc" is 0.
int stringToInt(string s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Accumulate with a ceiling just past the int range, so that long digit runs cannot overflow.
    constexpr long long ceiling = static_cast<long long>(std::numeric_limits<int>::max()) + 2;
    long long value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + (s[i] - '0');
        // The ceiling is 2147483649, so even its negation lies beyond the int range and clampToInt
        // saturates in both directions.
        if (value > ceiling)
            value = ceiling;
    }
    return clampToInt(negative ? -value : value);
}

// Values above the int range saturate: "FFFFFFFF" gives 2147483647, so this does not reverse
// intToHex(-1). Text without a leading hex number gives 0.
int hexToInt(string hex) {
    long v = std::strtol(hex.c_str(), nullptr, 16);
    return clampToInt(v);
}

string intToHex(int value) {
    // A leading "0" stands ready for an odd digit count.
    char buf[16] = {'0'};
    // Digits go in after the reserved "0": 10 prints "A", an odd count, so buf yields "0A"; 255
    // prints "FF" and buf + 1 skips the zero.
    const int digits =
        std::snprintf(buf + 1, sizeof buf - 1, "%X", static_cast<unsigned int>(value));
    return string(digits % 2 != 0 ? buf : buf + 1);
}

// The width is a minimum: 5 in two bytes is "0005", but 300 in one byte stays "012C". Callers that
// need a fixed width must check the range first, as mapToTLVStruct does.
string intToHexPadded(int value, int numBytes) {
    string text = intToHex(value);
    const long long width = 2LL * numBytes;
    if (static_cast<long long>(text.size()) < width)
        text.insert(string::size_type{0}, static_cast<string::size_type>(width) - text.size(), '0');
    return text;
}

// The copies these conversions take may carry codes and keys on their way to a card.
string binToHex(string bytes) {
    TWipeGuard wipeBytes(bytes);
    static const char digits[] = "0123456789ABCDEF";
    string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

string hexToBin(string hex) {
    if (hex.empty())
        return string();
    TWipeGuard wipeHex(hex);
    // An odd count reads as if a leading "0" were there.
    const std::size_t odd = hex.size() % 2;
    // For "ABC" odd is 1, so the pairs read are "0A" and "BC".
    auto digit = [&hex, odd](std::size_t i) { return i < odd ? '0' : hex[i - odd]; };
    string out;
    out.reserve((hex.size() + odd) / 2);
    for (std::size_t i = 0; i < hex.size() + odd; i += 2) {
        const int high = hexDigitValue(digit(i));
        const int low = hexDigitValue(digit(i + 1));
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high << 4 | low));
            continue;
        }
        // Anything else is read as strtol reads the pair: "5G" is 5, "-1" is 0xFF, "zz" is 0.
        char pair[3] = {digit(i), digit(i + 1), '\0'};
        long v = std::strtol(pair, nullptr, 16);
        out.push_back(static_cast<char>(static_cast<unsigned long>(v) & 0xFF));
    }
    return out;
}

// Reversal happens on bytes, not digits: "0102FF" becomes "FF0201".
string swapByteOrder(string hex) {
    return binToHex(reverseString(hexToBin(std::move(hex))));
}

string charToString(const char* s) {
    return s ? string(s) : string();
}

string escapeXml(const string& value) {
    string out;
    out.reserve(value.size());
    for (char c : value) {
        const char* entity = xmlEntity(static_cast<unsigned char>(c));
        if (entity != nullptr)
            out += entity;
        else
            out += c;
    }
    return out;
}

QString escapeXml(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char* entity = xmlEntity(c.unicode());
        if (entity != nullptr)
            out += QLatin1String(entity);
        else
            out += c;
    }
    return out;
}

// Trims whitespace and NUL bytes at both ends, in place; inner ones stay, and a text of nothing
// else becomes empty.
int strip(string& s) {
    // Bytes 0x80 to 0xFF stay: in Latin-1 text they are letters.
    std::size_t first = 0;
    while (first < s.size() && isStripped(static_cast<unsigned char>(s[first])))
        ++first;
    std::size_t last = s.size();
    while (last > first && isStripped(static_cast<unsigned char>(s[last - 1])))
        --last;
    s = s.substr(first, last - first);
    return 1;
}

// Changes ASCII letters only, whatever the locale, so Latin-1 letters keep their bytes.
string toUpper(string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

string removeBlanks(string s) {
    TWipeGuard wipeText(s);
    string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ')
            out.push_back(c);
    return out;
}

string reverseString(string s) {
    return string(s.rbegin(), s.rend());
}

// On success hexString also loses its blanks; on failure it is untouched. byteToDelete is compared
// as text, so "ff" does not match "FF".
int deleteTrailingBytes(string& hexString, const string byteToDelete) {
    PX_TRACE(kSource, "Start: deleteTrailingBytes(string &hexString, const string byteToDelete)");
    string work = removeBlanks(hexString);
    if (work.size() % 2 != 0) {
        PX_TRACE(kSource, "Wrong size: param hexString must have even size of characters (netto)");
        return 0;
    }
    if (byteToDelete.size() != 2) {
        PX_TRACE(kSource, "Wrong size: param byteToDelete must have 2 characters");
        return 0;
    }
    std::size_t end = work.size();
    // Stepping by two digits keeps to byte boundaries: "1000" with "00" becomes "10", its last
    // zero being half of a byte that stays.
    while (end >= 2 && work.compare(end - 2, 2, byteToDelete) == 0)
        end -= 2;
    hexString = work.substr(0, end);
    return 1;
}

#ifdef UPDKIT_BUILD
// Mirrors deleteTrailingBytes, except that blanks in byteToDelete are ignored too. A string made
// up wholly of that byte becomes empty.
int deleteLeadingBytes(string& hexString, const string byteToDelete) {
    string work = removeBlanks(hexString);
    string pattern = removeBlanks(byteToDelete);
    if (work.size() % 2 != 0) {
        PX_TRACE(kSource, "Wrong size: param hexString must have even size of characters (netto)");
        return 0;
    }
    if (pattern.size() != 2) {
        PX_TRACE(kSource, "Wrong size: param byteToDelete must have 2 characters");
        return 0;
    }
    std::size_t begin = 0;
    while (begin + 2 <= work.size() && work.compare(begin, 2, pattern) == 0)
        begin += 2;
    hexString = work.substr(begin);
    return 1;
}
#endif

// maxSplits limits the cuts, not the parts: "a;b;c" with 1 gives "a" and "b;c". Zero means no
// limit, and a negative number acts as 1. Empty pieces are kept, so "a;" gives "a" and an empty
// part.
int split(string text, string separator, std::vector<string>& parts, int maxSplits) {
    parts.clear();
    if (separator.empty()) {
        parts.push_back(text);
        return 1;
    }
    std::size_t start = 0;
    int cuts = 0;
    for (;;) {
        std::size_t pos = text.find(separator, start);
        if (pos == string::npos || (maxSplits != 0 && cuts >= std::max(maxSplits, 1))) {
            parts.push_back(text.substr(start));
            return 1;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
        ++cuts;
    }
}

// A positive level returns at once, and only a negative one prints.
void hexDump(string data, int level) {
    if (level > 0)
        return;
    char buf[16];
    string ascii = "ascii:\n";
    string hex = "\nhex:\n";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(buf, sizeof buf, "%04X : ", static_cast<unsigned int>(i));
            if (i != 0) {
                ascii += "\n";
                hex += "\n";
            }
            ascii += buf;
            hex += buf;
        }
        unsigned char c = static_cast<unsigned char>(data[i]);
        // Each byte takes three columns in both blocks, so the ascii and hex lines match up.
        if (c >= 0x20 && c <= 0x7F) {
            ascii.push_back(static_cast<char>(c));
            ascii += "  ";
        } else {
            ascii += ".-.";
        }
        std::snprintf(buf, sizeof buf, "%02X ", c);
        hex += buf;
    }
    if (data.empty()) {
        ascii += "0000 : ";
        hex += "0000 : ";
    }
    string text = ascii + hex + "\n";
    if (level < 0)
        std::cout << kSource << "(" << __LINE__ << "): " << text << "\n" << std::flush;
}

// Entries already in target stay unless overwritten. Keys differing only in case collapse into
// one, and the last in map order wins: "pin" sorts after "PIN", so its value remains.
void mapKeysToUpper(std::map<string, string> source, std::map<string, string>& target) {
    for (const auto& [key, value] : source)
        target[toUpper(key)] = value;
}

int haveSameKeys(std::map<string, string> a, std::map<string, string> b) {
    if (a.size() != b.size())
        return 0;
    // Maps iterate in key order, so equal key sets line up step by step; the size check keeps ib
    // from passing its end.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first)
            return 0;
    return 1;
}

void printMap(std::map<string, string> m) {
    for (const auto& [key, value] : m)
        std::cout << key << " : " << value << std::endl;
}

// missingKeys is rebuilt in the order of keys, with their original spelling even when case is
// ignored.
int getMissingKeys(const std::map<string, string>& m, const std::vector<string>& keys,
                   std::vector<string>& missingKeys, int ignoreCase) {
    missingKeys.clear();
    std::map<string, string> upper;
    if (ignoreCase != 0)
        mapKeysToUpper(m, upper);
    for (const string& key : keys) {
        bool found = ignoreCase != 0 ? upper.count(toUpper(key)) != 0 : m.count(key) != 0;
        if (!found)
            missingKeys.push_back(key);
    }
    return 1;
}

string qstringToString(QString s) {
    if (s.isEmpty())
        return string();
    return s.toLatin1().toStdString();
}

QString stringToQString(string s) {
    if (s.empty())
        return QStringLiteral(""); // empty, not null
    // Through c_str() the text ends at the first NUL byte, so this suits text, not binary data.
    return QString::fromLatin1(s.c_str());
}
