/*
 * Supplies the fallback behaviour of a card class: operations a card may lack clear their results
 * and return 0, while serial number, profile name and card parameter are plain stored values. The
 * short overloads of readID and unblockPIN call the longer virtual ones, so a card class overrides
 * only those to serve both.
 */
#include "acryptocard.h"

ACryptoCard::ACryptoCard() = default;
ACryptoCard::~ACryptoCard() = default;

// All three keys must be present, or none is returned: a map with id and name but no vName yields
// 0 and three empty strings. Further keys in the map are ignored.
int ACryptoCard::readID(std::string& id, std::string& name, std::string& vName) {
    StringMap idMap;
    const int result = readID(idMap);
    const auto idIt = idMap.find("id");
    const auto nameIt = idMap.find("name");
    const auto vNameIt = idMap.find("vName");
    if (result == 0 || idIt == idMap.end() || nameIt == idMap.end() || vNameIt == idMap.end()) {
        id.clear();
        name.clear();
        vName.clear();
        return 0;
    }
    id = idIt->second;
    name = nameIt->second;
    vName = vNameIt->second;
    return result;
}

// The defaults below record nothing: a 0 from them says the card type lacks the operation.
int ACryptoCard::readCertSerialNo(std::string& certSerialNo) {
    certSerialNo.clear();
    return 0;
}

int ACryptoCard::readCertType(std::string& certType) {
    certType.clear();
    return 0;
}

std::string ACryptoCard::getProfileName() {
    return profileName;
}

// An empty stored number counts as not set and gives 0.
int ACryptoCard::getCardSN(std::string& cardSN) {
    if (cardSerialNumber.empty()) {
        cardSN.clear();
        return 0;
    }
    cardSN = cardSerialNumber;
    return 1;
}

int ACryptoCard::unblockPIN(int&, int&, std::string, std::string) {
    return 0;
}

// The code state and the remaining tries are dropped here; callers who need them use the
// four-parameter overload.
int ACryptoCard::unblockPIN(std::string unblockCode, std::string newPin) {
    int pinStateIsKnown = 0;
    int triesLeft = -1;
    return unblockPIN(pinStateIsKnown, triesLeft, std::move(unblockCode), std::move(newPin));
}

int ACryptoCard::doInitialisation(StringMap&, StringMap) {
    return 0;
}
int ACryptoCard::doPersonalisation(StringMap&, StringMap) {
    return 0;
}
int ACryptoCard::applyCardParameter(std::string) {
    return 0;
}

int ACryptoCard::setCardParameter(std::string value) {
    cardParameter = std::move(value);
    return 1;
}

int ACryptoCard::getSignatureParameters(StringMap& paramMap) {
    paramMap.clear();
    return 0;
}

int ACryptoCard::readOtherData(StringMap& dataMap) {
    dataMap.clear();
    return 0;
}

int ACryptoCard::updateOtherData(StringMap) {
    return 0;
}

int ACryptoCard::readTokenInfo(StringMap& tokenMap) {
    tokenMap.clear();
    return 0;
}

void ACryptoCard::setCardSN(std::string cardSN) {
    cardSerialNumber = std::move(cardSN);
}
void ACryptoCard::setProfileName(std::string name) {
    profileName = std::move(name);
}
