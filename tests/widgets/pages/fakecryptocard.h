// A card behind the card interface whose every answer a test sets, for the card-information
// page's steps; operations the page never calls fail.
#pragma once

#include "acryptocard.h"

#include <map>
#include <string>

// Methods answer 1 for success and 0 for failure. The switches are looked at on each call, so a
// test can change them up to the moment the page runs a step.
class FakeCryptoCard : public ACryptoCard {
public:
    bool opens = true;
    bool pinAccepted = true;
    bool certificateReadable = true;
    bool serialReadable = true;
    bool tokenReadable = true;
    bool caKeyReadable = true;
    StringMap certificate; // what readCertificate adds
    StringMap token;       // what readTokenInfo adds
    std::string serial = "0102030405060708";
    std::string caMod;
    std::string caExp = "010001";
    // Counts attempts: an open() that is refused is counted as well.
    int opened = 0;
    int closed = 0;
    // Holds the PIN of the latest call, also when that PIN was rejected.
    std::string pinSeen;

    // The comma operator counts first and then yields the result.
    int open() override { return ++opened, opens ? 1 : 0; }
    int close() override { return ++closed, 1; }
    int verifyPIN(std::string pin, std::string) override {
        pinSeen = pin;
        return pinAccepted ? 1 : 0;
    }
    int readCertificate(StringMap& certMap) override {
        if (!certificateReadable)
            return 0;
        // Entries are merged into the caller's map: an equal key is overwritten, other keys stay.
        // On failure the map is left as it came.
        for (const auto& [key, value] : certificate)
            certMap[key] = value;
        return 1;
    }
    int getCardSN(std::string& cardSN) override {
        if (!serialReadable)
            return 0;
        cardSN = serial;
        return 1;
    }
    int readTokenInfo(StringMap& tokenMap) override {
        if (!tokenReadable) {
            // Unlike readCertificate, a failure here empties the caller's map, so whatever was
            // collected in it before is gone.
            tokenMap.clear();
            return 0;
        }
        for (const auto& [key, value] : token)
            tokenMap[key] = value;
        return 1;
    }
    // Both strings are set together or, on failure, not touched at all.
    int readCAKey(std::string& mod, std::string& exp) override {
        if (!caKeyReadable)
            return 0;
        mod = caMod;
        exp = caExp;
        return 1;
    }

    // From here on the answer is a fixed 0, and reference arguments keep the value the caller gave
    // them.
    int getPINLength(int&) override { return 0; }
    int changePIN(int&, int&, std::string, std::string, std::string) override { return 0; }
    int changePIN(std::string, std::string, std::string) override { return 0; }
    int verifyPIN(int&, int&, std::string, std::string) override { return 0; }
    int readID(StringMap&) override { return 0; }
    int readPublicKey(std::string&, std::string&) override { return 0; }
    int performSign(std::string, std::string&, int) override { return 0; }
    int performVerify(std::string, std::string, std::string, std::string, int) override {
        return 0;
    }
    int readCert(std::string&, std::string&) override { return 0; }
    int readCertString(std::string&) override { return 0; }
};
