#pragma once

#include "tpxerror.h"

#include <list>
#include <map>
#include <string>

// Reads a holder's certificate string completely, every sub-entry into a named key, for the
// card-information page. Stricter than TCertDefaults::certStringToMap: every sub-entry it maps
// must be there, and the common name must hold the "," between name and first name. Failures go
// to the error list, each followed by a trace line on standard output.
class TPXCertTypeV1 : public virtual TPXError {
public:
    using StringMap = std::map<std::string, std::string>;

    TPXCertTypeV1();
    ~TPXCertTypeV1() override;

    void setTypeName(std::string typeName);

    // 1 with all 26 keys, or 0 with resultMap empty.
    int certStringToMap(std::string certString, StringMap& resultMap);
    // The entry readers over the blank-free string (see TCertDefaults for the layout).
    int getNextCertEntry(const std::string certString, int& currentPos, std::string& resultStr,
                         int convertToBin);
    int getNextCertEntry(const std::string certString, int& currentPos,
                         std::list<std::string> tagList, StringMap& resultMap, int convertToBin);
    // Splits at the first ",": name before it, first name (further commas included) after it.
    int analyseCommonName(std::string& name, std::string& vName, std::string commonName);

private:
    void fail(int line, const std::string& location, int errorNo, const std::string& message,
              const std::string& desc);
    int readHeader(const std::string& certString, int& currentPos, long long& valueBytes,
                   const std::string& location);

    std::string typeName;
};
