#pragma once

#include "nettestsupport.h"

#include <memory>
#include <string>
#include <vector>

// The servers of one road on loopback, each a program of tools/testservers with its log in the
// road's folder: the portal (TLS), the gui server and the web application.
class RoadPeers {
public:
    struct Card {
        std::string family;   // as the road's options name it
        std::string file;     // the card text the bridge serves
        std::string serial;   // the card serial number the portal knows it by
        std::string pin;      // goes to the pad only, never printed
        std::string wrongPin; // of the same length
    };
    // The fixture card of a family (m4_3, gpk16000, gpk8000-older); null for an unknown name.
    static const Card* card(const std::string& family);

    struct Options {
        std::string folder; // logs, keys and the client's working folder
        std::string certs;  // nettest::certificateDir
        const Card* card = nullptr;
        std::string refuse;          // portal: the error number it refuses the card with
        bool portalReachable = true; // false: the address points at a closed port
    };
    explicit RoadPeers(const Options& options);

    int portalPort() const { return portal; }
    int webappPort() const { return webapp; }
    std::string startPage() const;
    // The portal's start page, also the trusted application's start and base address.
    std::string startPath() const { return "/start?"; }
    std::string portalLog() const { return folder + "/portal.log"; }
    std::string webappLog() const { return folder + "/webapp.log"; }
    std::string guiOutput() const { return gui->output(); }

    // Reads what the gui server printed so far; once the client has registered, sends it the
    // signature request (once).
    void serveGuiServer();
    bool guiRequestSent() const { return requestSent; }

    // The card's public keys as PEM files (the portal and the gui server verify with them).
    static std::vector<std::string> cardKeys(const Card& card, const std::string& folder);

private:
    std::unique_ptr<nettest::ChildProcess> start(std::vector<std::string> argv, int& port);

    std::string folder;
    std::unique_ptr<nettest::ChildProcess> portalServer;
    std::unique_ptr<nettest::ChildProcess> webappServer;
    std::unique_ptr<nettest::ChildProcess> gui;
    int portal = 0;
    int webapp = 0;
    int guiPort = 0;
    bool requestSent = false;
};
