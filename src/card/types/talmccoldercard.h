#pragma once

#include "acryptocard.h"
#include "adevice.h"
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
