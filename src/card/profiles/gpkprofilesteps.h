// The steps that the GPK card profiles (GPK8000 and GPK16000) share. Each step records its
// failure in the card's one error list under the location the profile passes, so the texts a
// caller sees are the profile's own; where the two profiles word a step differently, the
// profile passes its wording in.
#pragma once

#include "tgpk8000.h"

#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <string>

namespace gpkprofile {

using StringMap = std::map<std::string, std::string>;
using std::string;

struct KnownAtr {
    const char* atr;
    const char* chipName;
};

// The session, the serial number into `serial`, the ATR into `atr`; chipName from the first
// known ATR that matches. Every failure empties `serial`.
int openCard(TGPK8000& card, const string& where, std::initializer_list<KnownAtr> known,
             string& serial, string& atr, string& chipName);
// The cached serial number, or one read from the card (and not kept).
int cardSN(TGPK8000& card, const string& where, const string& cached, string& cardSN);
int readIssuer(TGPK8000& card, const string& where, string& issuerReference);

int cardDependentKey(TGPK8000& card, const string& where, string& cardKey, string metaKey,
                     string data);
int cardDependentCode(TGPK8000& card, const string& where, string& code, string key, string data);

// Agrees a session key on key 0 of keyFid (key derived from its meta key and the serial
// number) before an enciphered code goes to the card. random "" lets the command set draw one.
int openPinSession(TGPK8000& card, const string& where, const string& keyWhere,
                   const StringMap& secMesKeys, const string& serial, const string& random);

// The PIN verified as enciphered code 0: `userPin` turns the PIN's hex into the card's block,
// then a session key is agreed (see openPinSession). Errors 1, 4 and 5 under `where`.
using UserPinBlock = std::function<int(string& block, const string& pinHex)>;
int verifyUserPin(TGPK8000& card, const string& where, const string& keyWhere,
                  const StringMap& secMesKeys, const string& serial, const string& random,
                  const string& pin, const UserPinBlock& userPin, int& pinStateIsKnown,
                  int& triesLeft);

// The transaction flag of the current DF (4000): "0001" slot 1, "0002" slot 2.
int evaluateFlag(TGPK8000& card, const string& where, string& certFile, string& signFile);
// The CA-key file that belongs to a certificate file.
string caKeyFileOf(const string& certFile);
// The key file that is not current, where a new key pair goes.
string otherKeyFileOf(const string& certFile);

int sign(TGPK8000& card, const string& where, const string& flagWhere, const string& mf,
         const string& data, string& signature, int dohash);
// selectEfMessage gives the wording of a failed SELECT of the key file.
int readPublicKey(TGPK8000& card, const string& where, const string& flagWhere, string& mod,
                  string& exp, const std::function<string(const string& keyFile)>& selectEfMessage);
int verify(TPXError& errors, const string& where, string data, const string& signature,
           const string& mod, const string& exp, int hashed);

// MF, DF 4000, then the file that `pick` names for the current certificate file (or
// `fixedFid` when it is not empty, without reading the flag); the file is read from its start.
int readCurrentFile(TGPK8000& card, const string& where, const string& flagWhere, const string& mf,
                    const std::function<string(const string& certFile)>& pick,
                    const string& fixedFid, int bytes, string& content, string& fid);

// The whole current certificate file parsed strictly for `tags`; text tags turned to text.
int readCertFile(TGPK8000& card, const string& where, const string& flagWhere, int bytes,
                 const std::list<string>& tags, StringMap& certMap);
// Tag 07 from the first `bytes` bytes of a certificate file.
int readCertSN(TGPK8000& card, const string& where, const string& flagWhere, int bytes,
               const string& efCertFID, string& certSN);
int readCAKey(TGPK8000& card, const string& where, const string& flagWhere, const string& mf,
              string& caMod, string& caExp, string& caKeyVersion);

// The token information of EF 3F02: `bytes` bytes, one-byte lengths, text values, each tag of
// `names` required and stored under its name. A failure empties tokenMap.
int readTokenInfo(TGPK8000& card, const string& where, int bytes,
                  const std::map<string, string>& names, int parseErrorNo, StringMap& tokenMap);

// The certificate-file record from its map, the text tags turned to hex, in `order`.
int certRecord(TGPK8000& card, const string& where, StringMap tlvMapCert,
               const std::list<string>& order, string& tlv);
int caKeyRecord(TGPK8000& card, const string& where, const string& fid, StringMap caKeyMap,
                string& tlv);
// Writes a record into EF fid from its start; a record shorter than the file ends with one 00
// byte so that the strict readers stop there and never parse what an older record left.
// checkSizeFirst: refuse an over-long record before the SELECT, else after it.
int writeRecord(TGPK8000& card, const string& where, const string& fid, string tlv, int fileBytes,
                const string& tooLongMessage, bool checkSizeFirst);
int writeFlag(TGPK8000& card, const string& where, const string& currentSignFid);
// The CA-key record of caKeyMap written into EF fid (4014 or 4015), a file of fileBytes bytes.
int writeCAKey(TGPK8000& card, const string& where, const string& fid, StringMap caKeyMap,
               int fileBytes);

// The card checks an enciphered code; the code is wiped.
int verifyEncipheredCode(TGPK8000& card, const string& where, int codeNr, string code);
// The certificate map from the certificate file's record (tags 01 to 07); certMap keeps the
// entries it had.
void certificateOf(StringMap record, StringMap& certMap);

// The card generates a key pair into the key file that is not current.
using KeyGenerator = std::function<int(string& modulus, string& exponent, const string& fid)>;
int generateKeyPair(TGPK8000& card, const string& where, const string& flagWhere,
                    const KeyGenerator& generate, StringMap& publicKeyMap);

} // namespace gpkprofile
