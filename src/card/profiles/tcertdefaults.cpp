/*
 * Builds a card holder's certificate text and reads it back; the text is a run of hex entries,
 * each made of tag, kind, byte count and value. getCertString joins the fixed fields with the
 * caller's values and has makeCertEntry and makeCertListEntry encode them. certStringToMap walks
 * the same eight entries in the same order with the two getNextCertEntry readers. The reading
 * position passes by reference from one entry to the next, so the sequence of calls decides which
 * field a value is taken for. A failure gives 0 and an emptied output.
 */
#include "tcertdefaults.h"

#include "certentry.h"
#include "pxtoolbox.h"

#include <iostream>

namespace {

void printLine(const std::string& line) {
    std::cout << line << "\n" << std::flush;
}

// The value as hex digits with its byte count, or false when it cannot go into an entry.
bool encodeValue(const std::string& value, int convertToHex, std::string& hexValue) {
    // Only 1 means text, any other number means hex. Text "5" becomes "35"; hex input loses its
    // blanks and needs an even digit count, since the length counts whole bytes.
    if (convertToHex == 1) {
        hexValue = binToHex(value);
    } else {
        hexValue = removeBlanks(value);
        if (hexValue.size() % 2 != 0 || !certentry::isHexDigits(hexValue))
            return false;
    }
    // Two digits make one byte. This limit is what keeps a later lengthField call within its four
    // digits.
    return hexValue.size() / 2 <= certentry::maxValueBytes;
}

// The header of the entry at currentPos, with the line that says why it does not fit.
bool readHeader(const std::string& text, int& currentPos, long long& n) {
    // Reading the header moves currentPos, so the start is kept for the message. A header is eight
    // digits (tag 2, kind 2, length 4), hence the range from start to start + 8.
    const int start = currentPos;
    switch (certentry::readHeader(text, currentPos, n)) {
    case certentry::HeaderFault::header:
        printLine("Error: 0.Param certString has invalid Structure -> check between Pos " +
                  std::to_string(start) + "," + std::to_string(start + 8LL));
        return false;
    case certentry::HeaderFault::value:
        printLine("Error: 1.Param certString has invalid Structure -> check between Pos" +
                  std::to_string(currentPos) + "," + std::to_string(currentPos + 2 * n));
        return false;
    case certentry::HeaderFault::none:
        break;
    }
    return true;
}

bool isTag(const std::string& tag) {
    return tag.size() == 2 && certentry::isHexDigits(tag);
}

// Two bytes give four digits: 256 becomes "0100". Callers check the count against maxValueBytes
// first, which also keeps the cast to int in range.
std::string lengthField(std::size_t bytes) {
    return intToHexPadded(static_cast<int>(bytes), 2);
}

} // namespace

// Starting values only: the fields are public and getCertString reads them on each call, so a
// change shows in the next string. The empty subjectTitle still gets the sub-entry "050000", which
// keeps the common name at sub-tag 06.
TCertDefaults::TCertDefaults()
    : version("5"), issuerCountryName("DE"), issuerOrgName("HS"), issuerOrgUnit("HALDENFELD"),
      issuerSerialNr("1080"), issuerCommonName("DEDADEVAZE"), certAlgo("RSAWITHSHA1"),
      certPadding("LEADINGZEROES"), certKeyLength("1024"), validTimeZone("GMT+1:00"),
      subjectCountryName("DE"), subjectOrgName("HALDENFELD"), subjectOrgUnit("STUDIERENDER"),
      subjectTitle(""), pkAlgo("RSAWITHSHA1"), pkPadding("PKCS#1"), pkKeyLength("1024") {}

int TCertDefaults::makeCertEntry(std::string value, std::string tag, std::string& entry,
                                 int convertToHex) {
    entry.clear();
    tag = removeBlanks(tag);
    std::string hexValue;
    if (!isTag(tag) || !encodeValue(value, convertToHex, hexValue))
        return 0;
    // Text "5" under tag 90 gives "90", "73", "0001", "35", joined as "9073000135".
    entry = tag + "73" + lengthField(hexValue.size() / 2) + hexValue;
    return 1;
}

int TCertDefaults::makeCertListEntry(std::list<std::string> values, std::string tag,
                                     std::string& entry, int convertToHex) {
    entry.clear();
    tag = removeBlanks(tag);
    // The sub-tag is a running number of one byte, so the count of values must stay within two hex
    // digits.
    if (!isTag(tag) || values.size() > static_cast<std::size_t>(certentry::maxSubEntries))
        return 0;
    std::string body;
    int counter = 1;
    for (const std::string& value : values) {
        std::string hexValue;
        if (!encodeValue(value, convertToHex, hexValue))
            return 0;
        body += intToHex(counter) + lengthField(hexValue.size() / 2) + hexValue;
        ++counter;
    }
    // Each value passed its own limit, but the values and their three header bytes each add up, so
    // the sum is checked too. With the defaults, tag 92 holds 11 + 13 + 4 value bytes and 9 header
    // bytes: 37, written as "0025".
    if (body.size() / 2 > certentry::maxValueBytes)
        return 0;
    entry = tag + "6D" + lengthField(body.size() / 2) + body;
    return 1;
}

int TCertDefaults::getCertString(std::string certSerialNr, std::string id, std::string name,
                                 std::string vName, std::string pkMod, std::string pkExp,
                                 std::string validSince, std::string validUntil,
                                 std::string& certString) {
    certString.clear();
    // TPXCertTypeV1 splits this text at its first comma, so further commas may stand in vName but
    // not in name.
    const std::string commonName = name + "," + vName;
    std::string result;
    std::string entry;
    auto add = [&](int made, const char* entryName) {
        if (made == 1) {
            result += entry;
            return true;
        }
        printLine(std::string("Error: getCertString can not encode the entry ") + entryName);
        return false;
    };
    // The chain stops at the first entry that fails, so just that one is reported. add appends
    // entry before the next call overwrites it. Tag 97 alone passes 0, because modulus and
    // exponent already are hex.
    const bool built =
        add(makeCertEntry(version, "90", entry, 1), "Version") &&
        add(makeCertEntry(certSerialNr, "91", entry, 1), "CertSerialNr") &&
        add(makeCertListEntry({certAlgo, certPadding, certKeyLength}, "92", entry, 1),
            "CertInfo") &&
        add(makeCertListEntry(
                {issuerCountryName, issuerOrgName, issuerOrgUnit, issuerSerialNr, issuerCommonName},
                "93", entry, 1),
            "Issuer") &&
        add(makeCertListEntry({validSince, validUntil, validTimeZone}, "94", entry, 1),
            "Validity") &&
        add(makeCertListEntry(
                {subjectCountryName, subjectOrgName, subjectOrgUnit, id, subjectTitle, commonName},
                "95", entry, 1),
            "Subject") &&
        add(makeCertListEntry({pkAlgo, pkPadding, pkKeyLength}, "96", entry, 1),
            "Subject PKInfo") &&
        add(makeCertListEntry({pkMod, pkExp}, "97", entry, 0), "Subject PK");
    if (!built)
        return 0;
    certString = result;
    printLine("Ende von getCertString: " + certString);
    return 1;
}

int TCertDefaults::getNextCertEntry(std::string certString, int& currentPos, std::string& resultStr,
                                    int convertToBin) {
    resultStr.clear();
    long long n = 0;
    if (!readHeader(certString, currentPos, n))
        return 0;
    // currentPos now stands on the value. For "9073000135" read from 0 it is 8 and n is 1, so the
    // digits are "35", the text is "5" and currentPos ends at 10.
    const std::string digits =
        certString.substr(static_cast<std::size_t>(currentPos), static_cast<std::size_t>(2 * n));
    resultStr = convertToBin != 0 ? hexToBin(digits) : digits;
    currentPos += static_cast<int>(2 * n);
    return 1;
}

int TCertDefaults::getNextCertEntry(std::string certString, int& currentPos,
                                    std::list<std::string> tagList, StringMap& resultMap,
                                    int convertToBin) {
    resultMap.clear();
    long long n = 0;
    if (!readHeader(certString, currentPos, n))
        return 0;
    const std::string digits =
        certString.substr(static_cast<std::size_t>(currentPos), static_cast<std::size_t>(2 * n));
    // A failure here leaves currentPos on the value, not back at the entry's start, so a caller
    // can't simply retry from it.
    if (tlvStructToMap(digits, resultMap, std::move(tagList), convertToBin, 1, 2, 1) != 1) {
        resultMap.clear();
        printLine("Error: 2. No valid TLV-Struct for value between Pos" +
                  std::to_string(currentPos) + "," + std::to_string(currentPos + 2 * n));
        return 0;
    }
    currentPos += static_cast<int>(2 * n);
    return 1;
}

int TCertDefaults::certStringToMap(std::string certString, StringMap& resultMap) {
    // Positions count digits, so blanks have to go before the first entry is read.
    const std::string text = removeBlanks(certString);
    resultMap.clear();
    if (text.empty()) {
        printLine("Error: 0.Param certString is empty string -> can not be analyzed ");
        return 0;
    }
    // The entry reader has already printed where the structure broke; this line adds which entry
    // it was. Values stored by earlier steps are dropped, so the caller gets no partial map.
    auto failStep = [&resultMap](int step, const char* entryName) {
        printLine("Error: " + std::to_string(step) +
                  ". Analyze CertString failed for: " + entryName);
        resultMap.clear();
        return 0;
    };

    int pos = 0;
    std::string value;
    StringMap list;
    if (getNextCertEntry(text, pos, value, 1) != 1)
        return failStep(1, "Version");
    resultMap["version"] = value;
    if (getNextCertEntry(text, pos, value, 1) != 1)
        return failStep(2, "CertSerialNr");
    resultMap["certSerialNr"] = value;
    // Read only to move pos past the entry; the empty tag list demands no sub-tags, and the next
    // read clears list.
    if (getNextCertEntry(text, pos, {}, list, 1) != 1)
        return failStep(3, "CertInfo");
    if (getNextCertEntry(text, pos, {}, list, 1) != 1)
        return failStep(4, "Issuer");
    // Both sub-tags are required, so the lookups below find them. The time zone that the writer
    // puts under 03 is not kept.
    if (getNextCertEntry(text, pos, {"01", "02"}, list, 1) != 1)
        return failStep(5, "Validity");
    resultMap["validSince"] = list["01"];
    resultMap["validUntil"] = list["02"];
    if (getNextCertEntry(text, pos, {}, list, 1) != 1)
        return failStep(6, "Subject");
    if (getNextCertEntry(text, pos, {}, list, 1) != 1)
        return failStep(7, "Subject PKInfo");
    if (getNextCertEntry(text, pos, {"01", "02"}, list, 0) != 1)
        return failStep(8, "Subject PK");
    resultMap["pkMod"] = list["01"];
    resultMap["pkExp"] = list["02"];
    return 1;
}
