#include "bridgecard.h"

#include "simcardbuilder.h"
#include "simcardtext.h"

std::unique_ptr<SimCard> makeBridgeCard(const std::string& cardFile) {
    if (!cardFile.empty())
        return SimCardText::buildFromFile(cardFile);
    // A holder file anybody may read, a ticket file written after code 1, a record file read
    // after code 1 and a key file.
    return SimCardBuilder()
        .atr("3B 02 14 50")
        .randomSeed(42)
        .code(1, "31 32 33 34 35 36 37 38", 3)
        .df("3F00/0100")
        .transparent("3F00/0100/0101", "48 6F 6C 64 65 72")
        .transparent("3F00/0100/0102", "01 02 00 00 00 00 00 00",
                     SimAccessRules().update(SimAccess::afterCode(1)).write(SimAccess::never()))
        .records("3F00/0100/0103", {"0102", "030405"},
                 SimAccessRules().read(SimAccess::afterCode(1)))
        .keyFile("3F00/3F11", {{1, "00112233445566778899AABBCCDDEEFF"}, {2, "0011"}}, {},
                 SimAccessRules().use(SimAccess::afterCode(1)))
        .build();
}
