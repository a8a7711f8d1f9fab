// The TLV conversions of pxtoolbox.
#include "pxtoolbox.h"

#include "pxtrace.h"

#include <cctype>

namespace {
const char kSource[] = ".\\src\\pxtoolbox.cpp";

// Stricter than strtol, which hexToInt relies on: a sign, a blank or an "0x" prefix is refused
// here, and so is an empty text.
bool isPlainHex(const string& s) {
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!std::isxdigit(c))
            return false;
    return true;
}

// Inserts without replacing a value the map already holds.
void insertKeep(std::map<string, string>& m, const string& key, const string& value) {
    m.emplace(key, value);
}
} // namespace

// Elements are gathered in a local map first, so resultMap is filled only at the end. Success
// returns 1 and adds to whatever resultMap held; failure returns 0 and empties it, earlier entries
// included. Tags are matched as text, so a tagList entry must use the same letter case as the
// data.
int tlvStructToMap(string tlvString, std::map<string, string>& resultMap, std::list<string> tagList,
                   int valuesAreHex, int numTagBytes, int numLenBytes, int strict) {
    const string work = removeBlanks(tlvString);
    const std::size_t n = work.size();
    auto fail = [&resultMap](const char* text) {
        PX_TRACE(kSource, text);
        (void)text;
        resultMap.clear();
        return 0;
    };
    if (n % 2 != 0)
        return fail("param tlvString has wrong size: must have even nr of characters (netto)");
    if (numTagBytes < 1 || numLenBytes < 1 || numLenBytes > 3)
        return fail("param tlvString holds no valid TLV-Struct");

    const std::size_t tagDigits = 2 * static_cast<std::size_t>(numTagBytes);
    const std::size_t lenDigits = 2 * static_cast<std::size_t>(numLenBytes);
    std::map<string, string> read;
    std::size_t p = 0;
    // With one tag byte and one length byte, "8402A0005001FF" gives "84" with "A000", moves p to
    // 8, then gives "50" with "FF" and ends at p = 14.
    while (p < n) {
        // A remainder too short for a header fails in strict mode; otherwise the elements read so
        // far are kept.
        if (n - p < tagDigits + lenDigits) {
            if (strict != 0)
                return fail("param tlvString holds no valid TLV-Struct");
            break;
        }
        string tag = work.substr(p, tagDigits);
        // Ends the walk in strict mode as well, so what follows the zero tag is not examined.
        if (tag.find_first_not_of('0') == string::npos)
            break; // padding
        string lengthText = work.substr(p + tagDigits, lenDigits);
        // A sign or blank in the length field must never yield a negative length.
        if (!isPlainHex(lengthText)) {
            if (strict != 0)
                return fail("param tlvString holds no valid TLV-Struct");
            break;
        }
        const std::size_t valueDigits = 2 * static_cast<std::size_t>(hexToInt(lengthText));
        // The header check above guarantees that this subtraction cannot wrap below zero.
        if (valueDigits > n - p - tagDigits - lenDigits) {
            if (strict != 0)
                return fail("param tlvString holds no valid TLV-Struct");
            break;
        }
        string value = work.substr(p + tagDigits + lenDigits, valueDigits);
        if (valuesAreHex == 1)
            value = hexToBin(value);
        insertKeep(read, tag, value); // the first element with a tag wins
        p += tagDigits + lenDigits + valueDigits;
    }

    if (tagList.empty()) {
        for (const auto& [tag, value] : read)
            insertKeep(resultMap, tag, value);
        return 1;
    }
    // One absent tag fails the whole call, and fail also drops the entries already copied by this
    // loop.
    for (const string& tag : tagList) {
        auto it = read.find(tag);
        if (it == read.end())
            return fail("param tlvString: tag from tagList not found");
        insertKeep(resultMap, it->first, it->second);
    }
    return 1;
}

// Every value is checked, even one that tagList leaves out. tlvString is set only on success and
// emptied on failure.
int mapToTLVStruct(std::map<string, string> dataMap, string& tlvString, std::list<string> tagList,
                   int convertValuesToHex, int numTagBytes, int numLenBytes) {
    auto fail = [&tlvString](const char* text) {
        PX_TRACE(kSource, text);
        (void)text;
        tlvString.clear();
        return 0;
    };
    if (numLenBytes < 1 || numLenBytes > 3)
        return fail("Param dataMap: value is longer than param numLenBytes allows");
    // One length byte allows 255 bytes of value, two allow 65535, three 16777215, so the later
    // cast to int loses nothing.
    const std::size_t maxLength = (std::size_t{1} << (8 * numLenBytes)) - 1;
    std::map<string, string> elements;
    for (const auto& [tag, rawValue] : dataMap) {
        if (tag.size() % 2 != 0 || static_cast<long long>(tag.size()) != 2LL * numTagBytes)
            return fail("param dataMap: tags must be in hex, -> 1 tag min. has wrong nr. of "
                        "characters or does not match param numTagBytes");
        string value = removeBlanks(convertValuesToHex == 1 ? binToHex(rawValue) : rawValue);
        if (value.size() % 2 != 0)
            return fail(
                "Param dataMap: Values should be hex, but 1 min. has odd number of characters");
        const std::size_t byteLength = value.size() / 2;
        if (byteLength > maxLength)
            return fail("Param dataMap: value is longer than param numLenBytes allows");
        // Tag "84" with value "A000" and one length byte becomes "8402A000".
        elements[tag] = tag + intToHexPadded(static_cast<int>(byteLength), numLenBytes) + value;
    }
    string result;
    if (tagList.empty()) {
        for (const auto& [tag, element] : elements)
            result += element;
    } else {
        // The order of tagList decides the output order, and a tag listed twice is written twice;
        // without a list the elements follow the map's key order.
        for (const string& tag : tagList) {
            auto it = elements.find(tag);
            if (it == elements.end())
                return fail("Param tagList/ Param dataMap: a tag from tagList is missing in "
                            "dataMap");
            result += it->second;
        }
    }
    tlvString = result;
    return 1;
}

// Works on decoded bytes with one-byte tags and one-byte lengths. The first match is returned as
// upper-case hex; a missing tag, a truncated element and a zero-length value all give an empty
// string.
string findTLVValue(string tag, string tlvData) {
    const string t = hexToBin(std::move(tag));
    const string d = hexToBin(std::move(tlvData));
    if (t.empty())
        return string();
    std::size_t offset = 0;
    while (offset < d.size()) {
        if (offset + 1 >= d.size())
            return string(); // no length byte left
        const std::size_t length = static_cast<unsigned char>(d[offset + 1]);
        if (d[offset] == t[0]) {
            if (length > d.size() - offset - 2)
                return string(); // value runs past the end
            return binToHex(d.substr(offset + 2, length));
        }
        offset += 2 + length;
    }
    return string();
}
