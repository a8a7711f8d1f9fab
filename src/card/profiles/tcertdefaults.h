#pragma once

#include <list>
#include <map>
#include <string>

// The fixed texts of the holder's certificate string and its coder. The string is eight entries,
// tagged 90 to 97, of hex text; the writer builds it from these defaults and eight variable
// values, the reader checks it entry by entry and gives back the six values the card classes need
// ("version", "certSerialNr", "validSince", "validUntil", "pkMod", "pkExp").
//
// A plain record without an error list: failures are one "Error: " line on standard output and a
// result of 0. Every operation keeps its state in its arguments, so one record serves any thread.
class TCertDefaults {
public:
    using StringMap = std::map<std::string, std::string>;

    TCertDefaults();

    // One single-value entry (kind 73). convertToHex 1: value is text, stored as its bytes;
    // 0: value already is hex text (either letter case, blanks ignored) and goes in as it is.
    // 0 with entry "" when the tag is not two hex digits, the value is not even-length hex text
    // where hex is expected, or it is longer than the two-byte length can say.
    int makeCertEntry(std::string value, std::string tag, std::string& entry, int convertToHex);
    // One list entry (kind 6D) with the values as sub-entries 01, 02, ... in list order; refused
    // as makeCertEntry refuses, and also for more than 255 values or a body over 65,535 bytes.
    int makeCertListEntry(std::list<std::string> values, std::string tag, std::string& entry,
                          int convertToHex);
    // The whole string; pkMod and pkExp are hex text. 0 with certString "" when a value cannot
    // be encoded (see makeCertEntry): callers treat 0 as failure.
    int getCertString(std::string certSerialNr, std::string id, std::string name, std::string vName,
                      std::string pkMod, std::string pkExp, std::string validSince,
                      std::string validUntil, std::string& certString);

    // Entry readers over the blank-free string, from the entry's first digit at currentPos;
    // on success currentPos stands behind the entry.
    int getNextCertEntry(std::string certString, int& currentPos, std::string& resultStr,
                         int convertToBin);
    // Sub-entries keyed by their sub-tag text; a non-empty tagList names the sub-tags that must
    // be present and the only ones kept.
    int getNextCertEntry(std::string certString, int& currentPos, std::list<std::string> tagList,
                         StringMap& resultMap, int convertToBin);
    int certStringToMap(std::string certString, StringMap& resultMap);

    std::string version;
    std::string issuerCountryName;
    std::string issuerOrgName;
    std::string issuerOrgUnit;
    std::string issuerSerialNr;
    std::string issuerCommonName;
    std::string certAlgo;
    std::string certPadding;
    std::string certKeyLength;
    std::string validTimeZone;
    std::string subjectCountryName;
    std::string subjectOrgName;
    std::string subjectOrgUnit;
    std::string subjectTitle;
    std::string pkAlgo;
    std::string pkPadding;
    std::string pkKeyLength;
};
