// A card object with nothing of its own: every operation that the card interface leaves pure
// succeeds without a card, every default body stays in place.
#pragma once

#include "acryptocard.h"

#include <string>

namespace cardtest {

// Slot 8 answers with a map and result that each test sets.
class DefaultsCard : public ACryptoCard {
public:
    using ACryptoCard::readID;

    int open() override { return 1; }
    int close() override { return 1; }
    int getPINLength(int& pinLength) override {
        pinLength = 4;
        return 1;
    }
    int changePIN(int&, int&, std::string, std::string, std::string) override { return 1; }
    int changePIN(std::string, std::string, std::string) override { return 1; }
    int verifyPIN(int&, int&, std::string, std::string) override { return 1; }
    int verifyPIN(std::string, std::string) override { return 1; }
    int readID(StringMap& idMap) override {
        idMap = idAnswer;
        return idResult;
    }
    int readPublicKey(std::string&, std::string&) override { return 1; }
    int performSign(std::string, std::string&, int) override { return 1; }
    int performVerify(std::string, std::string, std::string, std::string, int) override {
        return 1;
    }
    int readCert(std::string&, std::string&) override { return 1; }
    int readCertString(std::string&) override { return 1; }
    int readCertificate(StringMap&) override { return 1; }
    int readCAKey(std::string&, std::string&) override { return 1; }

    const std::string& storedCardParameter() const { return cardParameter; }

    StringMap idAnswer;
    int idResult = 1;
};

} // namespace cardtest
