#pragma once

#include "acryptocard.h"
#include "adevice.h"
#include "cardcommandtext.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "pxtrace.h"

#include <openssl/crypto.h>

#include <list>
#include <string>

// What the older card classes (GPK8000, M3, GPK2000) share: each is the card interface laid
// directly over one command set, with no profile in between. The bodies here are the ones the
// three classes have in common; the error convention (one entry, then a trace line naming the
// source line) and the parsing of the holder-identity file live here so that they are written
// once.
template <class CommandSet> class TAlmCCOlderCard : public ACryptoCard, public CommandSet {
public:
    // A VERIFY carries the doubled PIN with a one-byte Lc: 127 characters make 254 bytes.
    static constexpr std::size_t maxPinLength = 127;
    // The certificate layout that the session-id client reports for the GPK8000 and M3 cards.
    static constexpr const char* sharedCertType = "ALM_GPK8000_V5";

    // Throws TPXConstructorException as the card session does.
    TAlmCCOlderCard(ADevice* device, int keepOpen, std::string sourceName, std::string cardType)
        : CommandSet(device, keepOpen), source(std::move(sourceName)),
          cardType(std::move(cardType)) {}

    // The reader connection is released whatever keepOpen said.
    ~TAlmCCOlderCard() override { TAlmCCOlderCard::close(); }

    int open() override {
        cardSerialNumber.clear();
        return CommandSet::open();
    }

    int close() override {
        cardSerialNumber.clear();
        return CommandSet::close();
    }

    int getPINLength(int& pinLength) override {
        pinLength = 4;
        return 1;
    }

    int performVerify(std::string data, std::string sign, std::string mod, std::string exp,
                      int hashed) override {
        if (hashed == 0)
            data = calculateSHA1Hex(data);
        return verifyRSASignature(data, sign, mod, exp);
    }

    std::string getProfileName() override { return cardType; }

protected:
    // Records one entry at this class's location for `signature` and writes its trace line.
    // `where` defaults to the caller's source line (__builtin_LINE: clang 14 with libstdc++ 12,
    // the fuzz build, has no std::source_location).
    int fail(const std::string& signature, int errorNo, const std::string& message,
             const std::string& desc = "", int where = __builtin_LINE()) {
        const std::string location = source + ":" + signature;
        this->setLastError(location, errorNo, message, desc);
        pxTraceLine(source.c_str(), where, location + ": " + message);
        return 0;
    }

    void trace(const std::string& text, int where = __builtin_LINE()) {
        pxTraceLine(source.c_str(), where, text);
    }

    int sharedReadCertType(std::string& certType) {
        certType = sharedCertType;
        return 1;
    }

    int notAvailable(const std::string& signature, const std::string& operation,
                     int where = __builtin_LINE()) {
        return fail(signature, 0, "Method " + operation + " not available for this Card", "",
                    where);
    }

    using Wiped = cardcommand::Wiped;

    // The code block the card holds for a PIN: its characters' byte values, written twice.
    static std::string pinCode(const std::string& pin) {
        std::string once = removeBlanks(binToHex(pin));
        std::string code = once + once;
        OPENSSL_cleanse(once.data(), once.size());
        return code;
    }

    // Refuses a PIN whose doubled code cannot travel in one command; nothing is sent then.
    int checkPinLength(const std::string& signature, const std::string& pin,
                       std::size_t limit = maxPinLength, int where = __builtin_LINE()) {
        if (pin.size() <= limit)
            return 1;
        return fail(signature, 4,
                    "Param Error: PIN longer than " + std::to_string(limit) + " characters",
                    "length: " + std::to_string(pin.size()), where);
    }

    // The PIN's code checked after a SELECT of the MF (errors 0 and 1); `verify` sends the code.
    template <class Verify>
    int verifyPinCode(const std::string& signature, int& pinStateIsKnown, int& triesLeft,
                      std::string& pin, Verify verify, int where = __builtin_LINE()) {
        pinStateIsKnown = 0;
        triesLeft = 0;
        Wiped wipePin{pin};
        if (checkPinLength(signature, pin, maxPinLength, where) != 1)
            return 0;
        std::string code = pinCode(pin);
        Wiped wipeCode{code};
        if (this->select("3F00", 0, 0) != 1)
            return fail(signature, 0, "Select() failed", "", where);
        if (verify(code) != 1)
            return fail(signature, 1, "VerifyCode() failed", "", where);
        return 1;
    }

    // The PIN's code replaced after a SELECT of the MF (errors 0 and changeErrorNo); `change`
    // sends the old and the new code. Both PINs are checked against `limit` before anything is
    // sent.
    template <class Change>
    int changePinCode(const std::string& signature, int& pinStateIsKnown, int& triesLeft,
                      std::string& oldPin, std::string& newPin, std::size_t limit,
                      int changeErrorNo, Change change, int where = __builtin_LINE()) {
        pinStateIsKnown = 0;
        triesLeft = 0;
        Wiped wipeOld{oldPin};
        Wiped wipeNew{newPin};
        if (checkPinLength(signature, oldPin, limit, where) != 1 ||
            checkPinLength(signature, newPin, limit, where) != 1)
            return 0;
        std::string oldCode = pinCode(oldPin);
        std::string newCode = pinCode(newPin);
        Wiped wipeOldCode{oldCode};
        Wiped wipeNewCode{newCode};
        if (this->select("3F00", 0, 0) != 1)
            return fail(signature, 0, "Select() failed", "", where);
        if (change(oldCode, newCode) != 1)
            return fail(signature, changeErrorNo, "changeCode() failed", "", where);
        return 1;
    }

    // The short PIN forms: the long form's result, and on failure one more entry under the
    // short form's name.
    int verifyPinShortForm(std::string& pin, const std::string& random,
                           int where = __builtin_LINE()) {
        int known = 0;
        int tries = 0;
        Wiped wipePin{pin};
        if (this->verifyPIN(known, tries, pin, random) == 0)
            return fail("verifyPIN(string pin, string random)", 10,
                        "Call to method verifyPIN(int &pinStateIsKnown, int &triesLeft, string "
                        "pin, string random) failed",
                        "", where);
        return 1;
    }

    int changePinShortForm(std::string& oldPin, std::string& newPin, const std::string& random,
                           int where = __builtin_LINE()) {
        int known = 0;
        int tries = 0;
        Wiped wipeOld{oldPin};
        Wiped wipeNew{newPin};
        if (this->changePIN(known, tries, oldPin, newPin, random) == 0)
            return fail("changePIN(string oldPin,string newPin, string random)", 10,
                        "Call to method changePIN(int &pinStateIsKnown,int &triesLeft,string "
                        "oldPin,string newPin, string random) failed",
                        "", where);
        return 1;
    }

    // The cached serial number, or the one the card reads (error 1).
    int cachedCardSN(std::string& cardSN, int where = __builtin_LINE()) {
        if (!this->cardSerialNumber.empty()) {
            cardSN = this->cardSerialNumber;
            return 1;
        }
        const int result = this->readCardSN(cardSN);
        if (result == 0)
            return fail("getCardSN(string &cardSN)", 1, "readCardSN failed", "", where);
        return result;
    }

    // Walks TLV elements (one tag byte, numLenBytes length bytes) by their lengths. Where a tag
    // is due and the byte there is the filler `pad`, the elements end: the rest must be filler
    // too and is cut off. So a value that ends in filler bytes survives, while a stray byte
    // behind the filler still makes the data invalid (false). Data whose elements run past the
    // end are left for the strict parse to refuse.
    static bool cutPadding(std::string& hex, const std::string& pad, std::size_t numLenBytes) {
        std::string h = toUpper(removeBlanks(hex));
        std::size_t pos = 0;
        while (pos + 2 <= h.size()) {
            if (h.compare(pos, 2, pad) == 0) {
                for (std::size_t i = pos; i + 2 <= h.size(); i += 2)
                    if (h.compare(i, 2, pad) != 0)
                        return false;
                h.resize(pos);
                break;
            }
            if (pos + 2 + 2 * numLenBytes > h.size())
                break;
            pos += 2 + 2 * numLenBytes +
                   2 * static_cast<std::size_t>(hexToInt(h.substr(pos + 2, 2 * numLenBytes)));
        }
        hex = h;
        return true;
    }

    // Steps shared by the identity readers once the identity file is read: TLV data into "id",
    // "name", "vName" and "eakz" (the one byte as a signed number). On failure idMap is empty.
    int parseIdentity(const std::string& signature, const std::string& data, StringMap& idMap,
                      bool printParsed, int where = __builtin_LINE()) {
        idMap.clear();
        StringMap parsed;
        if (tlvStructToMap(data, parsed, {}, 1, 1, 1, 1) != 1)
            return fail(signature, 20, "Analysing Data in EF4041 failed", "", where);
        StringMap tags;
        mapKeysToUpper(parsed, tags);
        if (printParsed)
            printMap(parsed);
        struct Wanted {
            const char* tag;
            const char* key;
            int errorNo;
            const char* message;
        };
        static const Wanted wanted[] = {
            {"D0", "id", 21, "No matrnr found in TLVStruct: Tag D0 missing!"},
            {"87", "name", 22, "No name found in TLVStruct: Tag 87 missing!"},
            {"85", "vName", 23, "No vname found in TLVStruct: Tag85 missing!"},
        };
        for (const Wanted& w : wanted) {
            const auto it = tags.find(w.tag);
            if (it == tags.end()) {
                idMap.clear();
                return fail(signature, w.errorNo, w.message, "", where);
            }
            idMap[w.key] = it->second;
        }
        const auto eakz = tags.find("C5");
        if (eakz == tags.end()) {
            idMap.clear();
            return fail(signature, 25, "No eakz found in TLVStruct: Tag C5 missing!", "", where);
        }
        if (eakz->second.size() != 1) {
            idMap.clear();
            return fail(signature, 25, "No eakz found in TLVStruct: Tag C5 is empty!", "", where);
        }
        idMap["eakz"] = intToString(static_cast<signed char>(eakz->second[0]));
        return 1;
    }

    const std::string source;
    const std::string cardType;
};
