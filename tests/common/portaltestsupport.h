// The test portal (tools/testservers/portalserver.py) and the fixture cards it knows, for the
// tests of the logon: the session-id client and the window's logon and logoff flows.
#pragma once

#include "../card/device/pcsctestsupport.h"
#include "../card/openssloracle.h"
#include "acryptocard.h"
#include "almcardsecrets.h"
#include "netfixture.h"
#include "simcardtext.h"
#include "simtap.h"
#include "tcryptocardmanager.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixture card: its file, its serial number and the serial number of its signing
// certificate, as the fixture's writer put them there.
struct Card {
    std::string fixture;
    std::string serial;
    std::string certSerial;
};
inline const Card kM4_3{"m4_3-profile", "4D34330000012345", "000123"};
inline const Card kGpk16000{"gpk16000-profile", "0102030405060708",
                            "1112131415161718191A1B1C1D1E1F20"};

// Two-key triple DES of one block, by the openssl command.
inline std::string e2(const std::string& key16, const std::string& block) {
    return oracle::cipher("des-ede3", key16 + key16.substr(0, 16), "", block, true);
}

inline std::string replaceLine(const std::string& text, const std::string& prefix,
                               const std::string& line) {
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out += (l.rfind(prefix, 0) == 0 ? line : l) + "\n";
    return out;
}

// The fixture card's text. The M4.3 fixture holds codes derived from the test keys; the logon
// goes through the institution's card class, so its PIN, read code and secure-messaging keys
// are derived again from the institution's keys.
inline std::string cardText(const Card& card) {
    const std::string text = readFile(std::string(CARD_FIXTURES) + "/" + card.fixture + ".card");
    if (card.fixture != kM4_3.fixture)
        return text;
    const almsecrets::M4Keys& keys = almsecrets::m4_3;
    const std::string code1 = keys.code1;
    const std::string sn = card.serial;
    const std::string pinKey = e2(code1.substr(0, 32), sn) + e2(code1.substr(32, 32), sn);
    auto smKey = [&](const std::string& meta) {
        return e2(meta.substr(0, 32), sn) + e2(meta.substr(32, 32), sn) +
               e2(meta.substr(64, 32), sn);
    };
    std::string out =
        replaceLine(text, "code 1 ", "code 1 tries=3 : " + e2(pinKey, oracle::toHex("12341234")));
    out = replaceLine(out, "code 6 ", "code 6 tries=3 : " + e2(keys.code6, sn));
    return replaceLine(out, "keys 3F00/0010 ",
                       "keys 3F00/0010 : 0x11 = " + smKey(keys.meta11) +
                           " | 0x12 = " + smKey(keys.meta12));
}
inline const std::string kPin = "1234";

// The portal of one test: its process, port and wire log.
class Portal {
public:
    Portal(const std::string& certs, const std::string& dir, std::vector<std::string> args) {
        static int count = 0;
        log = dir + "/portal" + std::to_string(++count) + ".log";
        std::vector<std::string> argv{NETTEST_PYTHON, PORTAL_SCRIPT,
                                      "--cert",       certs + "/host.pem",
                                      "--key",        certs + "/host.key",
                                      "--portal-key", PORTAL_KEY,
                                      "--log",        log};
        argv.insert(argv.end(), args.begin(), args.end());
        process = std::make_unique<nettest::ChildProcess>(argv);
        if (!process->waitForOutput("\n", 10000))
            throw std::runtime_error("portal did not start: " + process->output());
        const std::string& out = process->output();
        port = std::stoi(out.substr(out.find("PORT ") + 5));
    }
    // The log's records in order, each as its raw JSON line.
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The string value of key in the first record that has it.
    std::string value(const std::string& key) const {
        for (const std::string& line : records()) {
            const std::string tag = "\"" + key + "\": \"";
            const std::size_t at = line.find(tag);
            if (at != std::string::npos) {
                const std::size_t from = at + tag.size();
                return line.substr(from, line.find('"', from) - from);
            }
        }
        return "";
    }
    // The bytes (hex) of the message of step in direction dir.
    std::string message(const std::string& dir, const std::string& step) const {
        for (const std::string& line : records())
            if (line.find("\"dir\": \"" + dir + "\", \"step\": \"" + step + "\"") !=
                std::string::npos) {
                const std::size_t at = line.find("\"hex\": \"") + 8;
                return oracle::toBytes(line.substr(at, line.find('"', at) - at));
            }
        return "";
    }

    std::unique_ptr<nettest::ChildProcess> process;
    int port = 0;
    std::string log;
};

// The public keys of a fixture card's key files, written as PEM files for the portal.
inline std::vector<std::string> cardKeyArgs(const Card& card, const std::string& dir) {
    std::vector<std::string> args;
    std::istringstream in(readFile(std::string(CARD_FIXTURES) + "/" + card.fixture + ".card"));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("keys 3F00/4000/", 0) != 0)
            continue;
        const std::size_t at = line.find("= 3082");
        if (at == std::string::npos)
            continue;
        const std::string rest = line.substr(at + 2);
        const std::string der = rest.substr(0, rest.find_first_not_of("0123456789ABCDEFabcdef"));
        const std::string pem = dir + "/card" + std::to_string(n++) + ".pem";
        oracle::Scratch s;
        oracle::mustRun({"pkey", "-inform", "DER", "-in", s.write("key", oracle::toBytes(der)),
                         "-pubout", "-out", pem},
                        s.path("log"));
        args.insert(args.end(), {"--card", card.serial + "=" + pem});
    }
    return args;
}

// A network test with a fixture card in reader 0 and a portal that knows the card's keys.
class CardPortalTest : public NetTest {
protected:
    // The client's files go to the working directory of the moment: set it up before.
    void SetUp() override {
        installClientFiles();
        // A card of an earlier test may still be on its way out.
        ASSERT_TRUE(waitForCard(reader0, false));
    }

    // Inserts the card into reader 0 and checks that this build's class for it opens it and
    // takes its PIN: every fixture card must, the card secrets being compiled in. Anything else
    // is a failure of the test; false then, and the caller stops.
    [[nodiscard]] bool insert(const Card& card) {
        sim = SimCardText::build(cardText(card));
        tap = std::make_unique<SimTap>(sim.get());
        bridge = std::make_unique<VpcdBridge>(*tap, vpcdPort(0));
        if (!bridge->insert() || !waitForCard(reader0, true)) {
            ADD_FAILURE() << card.fixture << ": card not inserted";
            return false;
        }
        TDeviceManager devices;
        TCryptoCardManager cards;
        ADevice* device = nullptr;
        ACryptoCard* object = nullptr;
        bool usable = false;
        if (devices.openDevice(&device, reader0) != 1)
            ADD_FAILURE() << card.fixture << ": reader not opened";
        else if (cards.openCryptoCard(&object, device, 0) != 1 || object == nullptr)
            ADD_FAILURE() << card.fixture << ": no card class takes the card";
        else if (object->open() != 1)
            ADD_FAILURE() << card.fixture << ": card class does not open the card";
        else {
            int known = 0;
            int tries = 0;
            usable = object->verifyPIN(known, tries, kPin, "") == 1;
            if (!usable)
                ADD_FAILURE() << card.fixture << ": card class does not take the PIN";
            object->close();
        }
        if (object != nullptr)
            cards.closeCryptoCard(&object);
        TDeviceManager::closeDevice(&device);
        return usable;
    }

    // Runs body with each fixture card in reader 0, the card removed again after each.
    template <typename Body> void forEachFixtureCard(Body body) {
        for (const Card& card : {kM4_3, kGpk16000}) {
            SCOPED_TRACE(card.fixture);
            if (insert(card))
                body(card);
            bridge.reset();
            EXPECT_TRUE(waitForCard(reader0, false));
        }
    }

    Portal portal(const Card& card, std::vector<std::string> args) {
        std::vector<std::string> all = cardKeyArgs(card, workDir.path());
        all.insert(all.end(), args.begin(), args.end());
        return Portal(certs, workDir.path(), all);
    }

    std::unique_ptr<SimCard> sim;
    std::unique_ptr<SimTap> tap;
    std::unique_ptr<VpcdBridge> bridge;
};
