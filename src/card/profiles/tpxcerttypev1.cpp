/*
 * Turns a holder's certificate text into a map with a named key for each value. certStringToMap
 * reads two single values, then lets a table of steps drive the list reader through the other six
 * entries, and splits the common name on the way. Both readers share readHeader and one position
 * that moves forward entry by entry, so the table must keep the order of the text. Errors are
 * recorded from the inside out: the reader notes the cause, then certStringToMap the entry it was
 * working on. Either way the caller gets a full map or an empty one.
 */
#include "tpxcerttypev1.h"

#include "certentry.h"
#include "pxtoolbox.h"
#include "pxtrace.h"

#include <utility>

namespace {
const char kSource[] = "tpxcerttypev1";
// Must stand before the location texts below: objects in one source file are initialized from top
// to bottom, and each of those texts is built from this one.
const std::string kLocation = std::string(kSource) + ":";
const std::string kCertStringToMap =
    kLocation + "certStringToMap(string certString, map<string,string> & resultMap)";
const std::string kValueEntry =
    kLocation + "getNextCertEntry(const string certString,int &currentPos,string &resultStr, "
                "int  convertToBin)";
const std::string kListEntry =
    kLocation + "getNextCertEntry(const string certString,int &currentPos,list<string> tagList, "
                "map<string,string> &resultMap, int convertToBin)";
const std::string kAnalyseCommonName =
    kLocation + "analyseCommonName(string &name, string &vName, string commonName)";
const char kInvalidStructure[] = "Param certString has invalid Structure";
const char kAtPosition[] = "Error recognized at position";

void trace(int line, const std::string& text) {
    pxTraceLine(kSource, line, text);
}

// One list entry of the reading: its name, the sub-tags it must hold and the keys they fill.
struct ListStep {
    // More than a number to report: certStringToMap also picks out steps by it, 90 for values that
    // stay hex and 70 for the common name. Renumbering a step means changing those tests too.
    int errorNo;
    const char* entryName;
    std::list<std::string> subTags;
    // Paired with subTags by position, so a step needs at least one key for each sub-tag.
    std::list<std::string> keys;
};
} // namespace

TPXCertTypeV1::TPXCertTypeV1() {
    setTypeName("PXCertTypeV1");
}

TPXCertTypeV1::~TPXCertTypeV1() = default;

void TPXCertTypeV1::setTypeName(std::string name) {
    typeName = std::move(name);
}

// line is the caller's __LINE__, so the trace points to the place that failed and not to this
// helper. desc goes to the error list alone; the trace carries just location and message.
void TPXCertTypeV1::fail(int line, const std::string& location, int errorNo,
                         const std::string& message, const std::string& desc) {
    setLastError(location, errorNo, message, desc);
    trace(line, location + ": " + message);
}

int TPXCertTypeV1::readHeader(const std::string& certString, int& currentPos, long long& valueBytes,
                              const std::string& location) {
    // Error 10 reports where the entry began, error 20 the position reached when the value did not
    // fit. location tells which of the two public readers was called.
    const int start = currentPos;
    switch (certentry::readHeader(certString, currentPos, valueBytes)) {
    case certentry::HeaderFault::header:
        fail(__LINE__, location, 10, kInvalidStructure, kAtPosition + std::to_string(start));
        return 0;
    case certentry::HeaderFault::value:
        fail(__LINE__, location, 20, kInvalidStructure, kAtPosition + std::to_string(currentPos));
        return 0;
    case certentry::HeaderFault::none:
        break;
    }
    return 1;
}

int TPXCertTypeV1::getNextCertEntry(const std::string certString, int& currentPos,
                                    std::string& resultStr, int convertToBin) {
    resultStr.clear();
    long long n = 0;
    if (readHeader(certString, currentPos, n, kValueEntry) == 0)
        return 0;
    // The length counts bytes and the text holds two digits for each. "9173000431323334" read from
    // 0 has its value at 8 with n = 4, so eight digits are taken and currentPos ends at 16. The
    // result is "1234", or "31323334" when convertToBin is 0.
    const std::string digits =
        certString.substr(static_cast<std::size_t>(currentPos), static_cast<std::size_t>(2 * n));
    resultStr = convertToBin != 0 ? hexToBin(digits) : digits;
    currentPos += static_cast<int>(2 * n);
    return 1;
}

int TPXCertTypeV1::getNextCertEntry(const std::string certString, int& currentPos,
                                    std::list<std::string> tagList, StringMap& resultMap,
                                    int convertToBin) {
    resultMap.clear();
    long long n = 0;
    if (readHeader(certString, currentPos, n, kListEntry) == 0)
        return 0;
    const std::string digits =
        certString.substr(static_cast<std::size_t>(currentPos), static_cast<std::size_t>(2 * n));
    // A sub-tag named in tagList but absent from the entry makes this fail, which is where the
    // strictness of certStringToMap comes from. currentPos then stays behind the header, and
    // whatever was already put into resultMap is dropped.
    if (tlvStructToMap(digits, resultMap, std::move(tagList), convertToBin, 1, 2, 1) != 1) {
        resultMap.clear();
        fail(__LINE__, kListEntry, 30, "Call to method tlvStructToMap failed", "");
        return 0;
    }
    currentPos += static_cast<int>(2 * n);
    return 1;
}

int TPXCertTypeV1::analyseCommonName(std::string& name, std::string& vName,
                                     std::string commonName) {
    name.clear();
    vName.clear();
    trace(__LINE__, "commonName: " + commonName);
    // "A,B,C" gives name "A" and vName "B,C". Only a missing comma is an error; with a comma at
    // either end the part beside it is empty and the result is still 1.
    const std::size_t comma = commonName.find(',');
    if (comma == std::string::npos) {
        fail(__LINE__, kAnalyseCommonName, 30,
             "commonName cannot be devided into name, vName because seperator (,) is missing",
             "commonName:" + commonName);
        return 0;
    }
    trace(__LINE__, "pos of seperator , in commonName: " + std::to_string(comma));
    name = commonName.substr(0, comma);
    vName = commonName.substr(comma + 1);
    trace(__LINE__, "name: " + name);
    trace(__LINE__, "vName: " + vName);
    return 1;
}

int TPXCertTypeV1::certStringToMap(std::string certString, StringMap& resultMap) {
    // The readers work with digit positions and expect no blanks between them.
    const std::string text = removeBlanks(certString);
    resultMap.clear();
    if (text.empty()) {
        fail(__LINE__, kCertStringToMap, 10,
             "Param certString is empty string and can not be analyzed.", "");
        return 0;
    }
    // Adds a second error that names the entry, after the one the reader recorded, and empties the
    // map so that values from earlier steps do not reach the caller.
    auto failStep = [&](int line, int errorNo, const char* entryName) {
        fail(line, kCertStringToMap, errorNo, "Call to method getNextCertEntry failed",
             std::string("Trying to analyze :") + entryName);
        resultMap.clear();
        return 0;
    };

    int pos = 0;
    std::string value;
    if (getNextCertEntry(text, pos, value, 1) != 1)
        return failStep(__LINE__, 20, "Version");
    resultMap["version"] = value;
    if (getNextCertEntry(text, pos, value, 1) != 1)
        return failStep(__LINE__, 30, "CertSerialNr");
    resultMap["certSerialNr"] = value;

    // One row for each of the entries 92 to 97, in the order of the text, because pos only moves
    // forward. Unlike TCertDefaults, every listed sub-tag must be present, the time zone and the
    // title included, though a value may be empty.
    const ListStep steps[] = {
        {40, "CertInfo", {"01", "02", "03"}, {"CERT_ALGO", "CERT_PADDING", "CERT_KEY_LENGTH"}},
        {50,
         "Issuer",
         {"01", "02", "03", "04", "05"},
         {"ISSUER_COUNTRY_NAME", "ISSUER_ORG_NAME", "ISSUER_ORG_UNIT", "ISSUER_SERIAL_NR",
          "ISSUER_COMMON_NAME"}},
        {60, "Validity", {"01", "02", "03"}, {"validSince", "validUntil", "VALID_TIME_ZONE"}},
        {70,
         "Subject",
         {"01", "02", "03", "04", "05", "06"},
         {"SUBJECT_COUNTRY_NAME", "SUBJECT_ORG_NAME", "SUBJECT_ORG_UNIT", "subjectID",
          "subjectTitle", "subjectCommonName"}},
        {80, "Subject PKInfo", {"01", "02", "03"}, {"PK_ALGO", "PK_PADDING", "PK_KEY_LENGTH"}},
        {90, "Subject PK", {"01", "02"}, {"pkMod", "pkExp"}},
    };
    for (const ListStep& step : steps) {
        StringMap entries;
        // The public key stays hex text; every other value is text stored as its bytes.
        const int toBin = step.errorNo == 90 ? 0 : 1;
        if (getNextCertEntry(text, pos, step.subTags, entries, toBin) != 1)
            return failStep(__LINE__, step.errorNo, step.entryName);
        // key and subTag advance together: in the Validity row 01 fills validSince, 02 validUntil
        // and 03 VALID_TIME_ZONE. The reader succeeded, so each listed sub-tag is in entries; a
        // row with fewer keys than sub-tags would run key past its end.
        auto key = step.keys.begin();
        for (const std::string& subTag : step.subTags)
            resultMap[*key++] = entries[subTag];

        // The split waits for this step because it needs the common name just stored.
        // subjectCommonName keeps the whole text, and the two parts get keys of their own.
        if (step.errorNo == 70) {
            const std::string& commonName = resultMap["subjectCommonName"];
            trace(__LINE__, "commonName:" + commonName);
            std::string name;
            std::string vName;
            if (analyseCommonName(name, vName, commonName) != 1) {
                // The entry itself was readable and only its text lacks the comma, so this has its
                // own number and message instead of going through failStep.
                fail(__LINE__, kCertStringToMap, 72, "Call to method analyseCommonName failed", "");
                resultMap.clear();
                return 0;
            }
            trace(__LINE__, "name: " + name + ", vName: " + vName);
            resultMap["subjectName"] = name;
            resultMap["subjectVName"] = vName;
        }
    }
    return 1;
}
