/*
 * Helpers for timestamps, number texts, decimal amounts, maps, files, paths and dumps. Amounts
 * travel as digit texts whose last two digits are the decimals; the conversions to and from
 * numbers are thin layers over decimalToDigits and insertDecimalPoint. The random texts draw from
 * std::rand, whose sequence the whole process shares. Several functions return 1 whatever happens,
 * so that value says nothing about the input.
 */
#include "updkittoolbox.h"

#include "pxtoolbox.h"
#include "pxtrace.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
const char kSource[] = ".\\src\\pxtoolbox.cpp";
}

std::string getLocalTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's structure, so threads do not overwrite each other's result as
    // with localtime.
    localtime_r(&now, &local);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return std::string(text, n);
}

int isValidTimestamp(const std::string& timestamp) {
    if (timestamp.size() != 14)
        return 0;
    // Only the form is checked: "20231399000000" passes although it is no date.
    for (char c : timestamp)
        if (c < '0' || c > '9')
            return 0;
    return 1;
}

std::string randomDigitString(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // The first digit is 1 to 9, so the text never starts with a zero. With the extra draws
        // below, five digits use up seven calls of rand.
        out += static_cast<char>('0' + (i == 0 ? std::rand() % 9 + 1 : std::rand() % 10));
        // The drawing pattern stays as it always was, so that a seeded sequence gives the same
        // digits.
        if (i > 0 && i % 2 == 0)
            std::rand();
    }
    return out;
}

std::string randomHexString(int count) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The first digit is 1 to F, again to avoid a leading zero.
    for (int i = 0; i < count; ++i)
        out += hex[i == 0 ? std::rand() % 15 + 1 : std::rand() % 16];
    return out;
}

std::string longToString(long value) {
    return std::to_string(value);
}

std::string ulongToString(unsigned long value) {
    return std::to_string(value);
}

long stringToLong(std::string text) {
    // atol stops at the first character that does not fit: "12abc" gives 12 and "abc" gives 0. The
    // number has to fit into a long.
    return text.empty() ? 0 : std::atol(text.c_str());
}

unsigned long stringToULong(std::string text, int base) {
    // Base 0 lets a prefix such as "0x" decide. A value that is too large gives the largest
    // unsigned long, and a text without a number gives 0.
    return std::strtoul(text.c_str(), nullptr, base);
}

std::string byteToHex(int value) {
    // Only the low eight bits count: 300 (0x12C) is treated as 0x2C.
    return binToHex(std::string(1, static_cast<char>(value & 0xFF)));
}

std::string wordToHex(int value) {
    // The high byte comes first, so 0x1234 is passed on as the bytes 0x12 and 0x34.
    return binToHex(
        std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)});
}

int isTrue(std::string text) {
    const std::string upper = toUpper(text);
    return upper == "TRUE" || upper == "YES" || text == "1" ? 1 : 0;
}

std::string checkDigit(std::string digits) {
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return "X";
    // The leading zero makes the length odd, so that the last digit has weight 3 whatever the
    // length.
    if (digits.size() % 2 == 0)
        digits = "0" + digits;
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i)
        sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
    // "123" sums to 1*3 + 2*1 + 3*3 = 14 and gives "6". The outer remainder turns the 10 of a sum
    // such as 20 into 0.
    return std::string(1, static_cast<char>('0' + (10 - sum % 10) % 10));
}

std::string insertDecimalPoint(std::string digits, std::string separator) {
    // At least one digit has to stand before the separator: "5" becomes "005" and then "0.05".
    if (digits.size() < 3)
        digits = std::string(3 - digits.size(), '0') + digits;
    const std::size_t cut = digits.size() - 2;
    return digits.substr(0, cut) + separator + digits.substr(cut);
}

std::string centsToString(long value, std::string separator) {
    return insertDecimalPoint(longToString(value), separator);
}

int decimalToDigits(std::string& out, std::string text, std::string separator) {
    // Searching for an empty separator would match at position 0, so it is treated as not found. A
    // text without separator is a whole amount: "12" becomes "1200".
    const std::size_t at = separator.empty() ? std::string::npos : text.find(separator);
    if (at == std::string::npos) {
        text += "00";
    } else {
        // "12.3" has one decimal and becomes "1230". Further decimals are cut and not rounded, so
        // "12.345" becomes "1234".
        const std::size_t decimals = text.size() - at - separator.size();
        if (decimals > 2)
            text.erase(at + separator.size() + 2);
        else if (decimals == 1)
            text += "0";
        text.erase(at, separator.size());
    }
    // Zeros alone leave an empty text, which stringToLong reads as 0.
    text.erase(0, text.find_first_not_of('0') == std::string::npos ? text.size()
                                                                   : text.find_first_not_of('0'));
    out = text;
    return 1;
}

int decimalToLong(long* out, std::string text, std::string separator) {
    std::string digits;
    decimalToDigits(digits, std::move(text), std::move(separator));
    *out = stringToLong(digits);
    return 1;
}

int decimalToInt(int* out, std::string text, std::string separator) {
    std::string digits;
    decimalToDigits(digits, std::move(text), std::move(separator));
    *out = stringToInt(digits);
    return 1;
}

int lstrip(std::string& text, char c) {
    const std::size_t first = text.find_first_not_of(c);
    text.erase(0, first == std::string::npos ? text.size() : first);
    return 1;
}

std::string stripCopy(std::string text) {
    strip(text);
    return text;
}

int removeLastChar(std::string* text) {
    // pop_back on an empty text would be undefined, so short texts are cleared instead.
    if (text->size() < 2)
        text->clear();
    else
        text->pop_back();
    return 1;
}

int eraseEmptyStrings(std::vector<std::string>& list) {
    std::erase_if(list, [](const std::string& s) { return s.empty(); });
    return 1;
}

int map1ToMap2(std::map<std::string, std::string> map1, std::map<std::string, std::string> keyMap,
               std::map<std::string, std::string>* map2, int reverse) {
    for (const auto& [a, b] : keyMap) {
        const std::string& from = reverse ? b : a;
        const std::string& to = reverse ? a : b;
        const auto found = map1.find(from);
        if (found == map1.end()) {
            // The result is all or nothing: entries that map2 held before the call go too.
            map2->clear();
            PX_TRACE(kSource, "Key missing in param map1");
            return 0;
        }
        // insert does not overwrite. When two pairs lead to the same name, the first in keyMap's
        // order wins, and an entry already in map2 wins over both.
        map2->insert({to, found->second});
    }
    return 1;
}

// A file that cannot be opened gives 0, just like an empty one.
long getFileSize(std::string path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

long getFileSize(std::FILE* file) {
    if (!file)
        return 0;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    // The position ends at the start of the file, not where the caller had it.
    std::fseek(file, 0, SEEK_SET);
    return size;
}

std::string getHTTPDate() {
    // Fixed English names: the caller's Qt application may have switched the C locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[48];
    // tm counts weekdays from Sunday = 0, months from January = 0 and years from 1900, so tm_year
    // 124 is 2024.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                  utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

std::string getUserName() {
    const char* name = std::getenv("USERNAME");
    return name ? name : "";
}

std::string pathSeparator() {
    return "\\";
}

int normalizePathSeparators(std::string& path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return 1;
}

std::string withTrailingSeparator(std::string path) {
    // A lone backslash would mean the root; the dot keeps an empty path in the current folder.
    if (path.empty())
        return ".\\";
    if (path.back() != '/' && path.back() != '\\')
        path += '\\';
    return path;
}

int splitWindowsPath(std::vector<std::string>* parts, std::string path) {
    normalizePathSeparators(path);
    return split(path, "\\", *parts, 0);
}

std::string toSafeFileName(std::string name) {
    // Separators survive as '/', so the result can still name folders: "a\b c" becomes "a/b_c".
    // The loop goes byte by byte, so a two-byte UTF-8 letter becomes two underscores.
    for (char& c : name) {
        if (c == '\\')
            c = '/';
        const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') ||
                          std::string("-./:;=?@_").find(c) != std::string::npos;
        if (!kept)
            c = '_';
    }
    return name.empty() ? "no name" : name;
}

void printDump(const unsigned char* data, unsigned length, int level) {
    if (level >= 100)
        return;
    if (!data)
        length = 0;
    // Goes over the same bytes once per form. Each byte takes three columns in both, so text and
    // hex line up; 20 bytes give lines starting with 0000 and 0010.
    auto lines = [data, length](bool ascii) {
        for (unsigned i = 0; i < length; ++i) {
            if (i % 16 == 0)
                std::printf(i == 0 ? "%04X : " : "\n%04X : ", i);
            const unsigned char c = data[i];
            if (!ascii)
                std::printf("%02X ", c);
            else if (c >= 0x20 && c <= 0x7F)
                std::printf("%c  ", c);
            else
                std::printf(".-.");
        }
    };
    std::printf("ascii:\n");
    lines(true);
    std::printf("\n");
    std::printf("hex:\n");
    lines(false);
    std::printf("\n");
    std::fflush(stdout);
}

char* getLastErrorText(char* buffer, int size) {
    // Saved first, because later library calls may change errno.
    const int error = errno;
    if (!buffer || size <= 0)
        return buffer;
    buffer[0] = '\0';
    char text[256];
    // The GNU variant may hand back a static text instead of filling ours.
    const char* message = strerror_r(error, text, sizeof text);
    if (!message || !*message)
        return buffer;
    const std::size_t length = std::strlen(message);
    // The 14 covers " (0x", up to eight hex digits, ")" and the closing zero: 4 + 8 + 1 + 1.
    if (static_cast<std::size_t>(size) < length + 14)
        return buffer;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s (0x%x)", message,
                  static_cast<unsigned>(error));
    return buffer;
}

int windowsVersionName(std::string& name, int version) {
    static const char* const names[] = {"win95",   "win98", "winme", "winnt351",
                                        "winnt40", "win2k", "winxp"};
    if (version < 1 || version > 7) {
        name.clear();
        return 0;
    }
    name = names[version - 1];
    return 1;
}
