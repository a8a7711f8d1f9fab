// Writes the card text of an M4.3 or M4 fixture card:
//   m4cardtext m4.3 tests/fixtures/cards/m4_3-profile.card
//   m4cardtext m4   tests/fixtures/cards/m4-profile.card
// Codes and secure-messaging keys come from the test keys and the serial number through the
// `openssl` command, the RSA keys and certificates from `openssl genpkey` and `openssl req`,
// the certificate strings from the certificate-string writer.
#include "m4testkeys.h"
#include "tcertdefaults.h"

#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

using oracle::toHex;

// Writes the low 2 * bytes hex digits of the value, highest digit first and padded with zeros.
// Higher digits are dropped without notice: hex2(128, 2) gives "0080", but hex2(300, 1) gives
// "2C", so the caller picks a width that holds the value.
std::string hex2(std::size_t value, int bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 2 * bytes - 1; i >= 0; --i)
        out.push_back(digits[(value >> (4 * i)) & 0xF]);
    return out;
}

// Elements in tag order; values given as hex text.
std::string tlv(const std::map<int, std::string>& valuesHex, int lengthBytes) {
    std::string out;
    // The length counts bytes, hence half the hex digits. With two length bytes the text "4002"
    // under tag 1, which is 34303032 in hex, becomes 01 0004 34303032.
    for (const auto& [tag, value] : valuesHex)
        out += hex2(static_cast<std::size_t>(tag), 1) + hex2(value.size() / 2, lengthBytes) + value;
    return out;
}

// Takes plain text and uses one length byte, so a text may have at most 255 bytes. {1, "X1"}
// becomes 01 02 5831.
std::string textTlv(const std::map<int, std::string>& texts) {
    std::map<int, std::string> hex;
    for (const auto& [tag, text] : texts)
        hex[tag] = toHex(text);
    return tlv(hex, 1);
}

// Both members are hex text: the private key is turned into bytes before openssl reads it, while
// the modulus can go into a record as it is.
struct KeySet {
    std::string privateDer;
    std::string modulus;
};

// Each call generates a new key, so two runs of the tool write different card texts.
KeySet newKey() {
    KeySet k;
    k.privateDer = oracle::newRsaKey(1024);
    k.modulus = oracle::modulusOf(k.privateDer);
    return k;
}

// openssl reads the key and writes the certificate through files, so both live in a scratch
// directory. The DER result comes back as hex text, ready for tlv().
std::string selfSignedCertificate(const KeySet& key, const std::string& subject) {
    oracle::Scratch s;
    oracle::mustRun({"req", "-new", "-x509", "-key",
                     s.write("key.der", oracle::toBytes(key.privateDer)), "-keyform", "DER",
                     "-subj", subject, "-days", "3650", "-sha1", "-outform", "DER", "-out",
                     s.path("cert.der")},
                    s.path("log"));
    return toHex(s.read("cert.der"));
}

// Ties a certificate to its key file and its CA file by their names, stored as text. Lengths take
// two bytes because a certificate for a 1024-bit key holds a 128-byte modulus and a 128-byte
// signature, already 256 bytes together.
std::string certRecord(const KeySet& key, const std::string& keyFile, const std::string& serialNr,
                       const std::string& caVersion, const std::string& caFile) {
    TCertDefaults defaults;
    std::string certString;
    // The number and names repeat those of file 4010 in main(), so change both together.
    defaults.getCertString(serialNr, "0815", "Mustermann", "Erika", key.modulus, "010001",
                           "20260101", "20290101", certString);
    return tlv({{1, toHex(keyFile)},
                {2, selfSignedCertificate(key, "/CN=Erika Mustermann " + serialNr)},
                {3, certString},
                {4, toHex("ALM_GPK8000_V5")},
                {5, toHex(caVersion)},
                {6, toHex(caFile)}},
               2);
}

// Keeps just the public half of a fresh key. The version must equal the caVersion of the
// certificate record that names this CA file.
std::string caRecord(const std::string& version) {
    return tlv({{1, toHex(version)}, {2, newKey().modulus}, {3, "010001"}}, 2);
}

} // namespace

int main(int argc, char** argv) {
    // Runs before the argument count is checked, hence the guard on argc.
    const std::string kind = argc > 1 ? argv[1] : "";
    if (argc != 3 || (kind != "m4.3" && kind != "m4")) {
        std::cerr << "usage: m4cardtext m4.3|m4 FILE\n";
        return 2;
    }
    // The certificate-string writer reports on standard output: the text goes to a file.
    std::ofstream out(argv[2]);
    const bool m43 = kind == "m4.3";
    // The codes and keys below are derived from this number and file 0101 stores it, so they must
    // all use the same one.
    const std::string serial = m43 ? m4keys::kSerialM4_3 : m4keys::kSerialM4;
    // Each set serves a pair of files: set1 the key file 4002 and the record 4012, set2 4003 and
    // 4013. Mixing them would give a certificate that does not belong to its key.
    const KeySet set1 = newKey();
    const KeySet set2 = newKey();
    using namespace m4keys;
    out << "# An " << (m43 ? "M4.3" : "M4")
        << " card as the M4 profiles expect it, written by tests/card/profiles/m4cardtext.cpp.\n"
        << "# Codes 1 (PIN 1234), 4 (write) and 6 (read) and the secure-messaging keys 0x11 and\n"
        << "# 0x12 are derived from the serial number with the test keys of m4testkeys.h.\n"
        << "atr " << (m43 ? "3BF2180002C10A31FE58C80874" : "3BE200FFC11031FE55C8029C") << "\n"
        << "personality " << kind << "\n"
        << "seed 11\n"
        << "code 1 tries=3 : " << cardPin(kPin, serial) << "\n"
        << "code 4 tries=3 : " << accessCode(kKey4, serial) << "\n"
        << "code 6 tries=3 : " << accessCode(kKey6, serial) << "\n"
        << "keys 3F00/0010 : 0x11 = " << smKey(kMeta11, serial)
        << " | 0x12 = " << smKey(kMeta12, serial) << "\n"
        << "ef 3F00/3F02 size=112 : "
        << textTlv({{1, "M4TOKEN"},
                    {2, "T0000012345"},
                    {3, "RE1080D6"},
                    {4, "S4711"},
                    {5, "1"},
                    {6, "2"},
                    {7, "3"},
                    {8, "4"},
                    {9, "5"}})
        << "\n"
        << "ef 3F00/3F04 update=code4 size=128\n"
        << "df 3F00/0100\n"
        << "ef 3F00/0100/0101 : " << serial << "\n"
        << "ef 3F00/0100/0102 : " << toHex("RE1080D6") << "10010004\n"
        << "df 3F00/4000\n"
        << "ef 3F00/4000/4001 update=code4 : 00 01\n"
        << "keys 3F00/4000/4002 use=code1 : 0x20 = " << set1.privateDer << "\n"
        << "keys 3F00/4000/4003 use=code1 : 0x21 = " << set2.privateDer << "\n"
        << "ef 3F00/4000/4010 read=code6 size=112 : "
        << textTlv({{1, "0815"}, {2, "Mustermann"}, {3, "Erika"}, {4, "X1"}}) << "\n"
        << "ef 3F00/4000/4012 update=code4 size=2072 : "
        << certRecord(set1, "4002", "000123", "1", "4014") << "\n"
        << "ef 3F00/4000/4013 update=code4 size=2072 : "
        << certRecord(set2, "4003", "000456", "2", "4015") << "\n"
        << "ef 3F00/4000/4014 update=code4 size=792 : " << caRecord("1") << "\n"
        << "ef 3F00/4000/4015 update=code4 size=792 : " << caRecord("2") << "\n"
        << "ef 3F00/4000/4040 update=code4 size=64 : "
        << textTlv({{1, "T1"}, {2, "DATA1"}, {3, "T2"}, {4, "DATA2"}}) << "\n";
    // A failed open leaves the stream in its fail state through all the writes, so this one test
    // reports it too.
    return out ? 0 : 1;
}
