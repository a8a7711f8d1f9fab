#include "roadpeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const RoadPeers::Card cards[] = {
    {"m4_3", ROAD_CARDS "/m4_3.card", "4D34330000012345", "1234", "4321"},
    {"gpk16000", ROAD_CARDS "/gpk16000.card", "0102030405060708", "1234", "4321"},
    {"gpk8000-older", ROAD_CARDS "/gpk8000-older.card", "1020304050607080", "1234", "4321"},
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string toBytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A loopback port on which nothing listens.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 9;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

const RoadPeers::Card* RoadPeers::card(const std::string& family) {
    for (const Card& c : cards)
        if (c.family == family)
            return &c;
    return nullptr;
}

std::vector<std::string> RoadPeers::cardKeys(const Card& card, const std::string& folder) {
    std::vector<std::string> pems;
    std::istringstream in(readFile(card.file));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("keys 3F00/4000/", 0) != 0)
            continue;
        const std::size_t at = line.find("= 3082");
        if (at == std::string::npos)
            continue;
        const std::string rest = line.substr(at + 2);
        const std::string der = rest.substr(0, rest.find_first_not_of("0123456789ABCDEFabcdef"));
        const std::string base = folder + "/card-key" + std::to_string(pems.size());
        std::ofstream(base + ".der", std::ios::binary) << toBytes(der);
        const std::string command = "'" NETTEST_OPENSSL "' pkey -inform DER -in '" + base +
                                    ".der' -pubout -out '" + base + ".pem' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl could not read a key of " + card.file);
        std::remove((base + ".der").c_str());
        pems.push_back(base + ".pem");
    }
    return pems;
}

std::unique_ptr<nettest::ChildProcess> RoadPeers::start(std::vector<std::string> argv, int& port) {
    argv.insert(argv.begin(), NETTEST_PYTHON);
    auto child = std::make_unique<nettest::ChildProcess>(argv);
    if (!child->waitForOutput("\n", 15000) || child->output().find("PORT ") == std::string::npos)
        throw std::runtime_error(argv[1] + " did not start: " + child->output());
    port = std::atoi(child->output().c_str() + child->output().find("PORT ") + 5);
    return child;
}

RoadPeers::RoadPeers(const Options& o) : folder(o.folder) {
    const std::string servers = ROAD_TESTSERVERS;
    webappServer = start({servers + "/webapp.py", "--log", webappLog()}, webapp);

    std::vector<std::string> keys = cardKeys(*o.card, folder);
    std::vector<std::string> guiArgs{servers + "/guiserver.py"};
    // The gui server verifies the signature with the card's keys where it knows how to.
    if (readFile(servers + "/guiserver.py").find("--card-key") != std::string::npos)
        for (const std::string& key : keys)
            guiArgs.insert(guiArgs.end(), {"--card-key", key});
    gui = start(guiArgs, guiPort);

    std::vector<std::string> portalArgs{servers + "/portalserver.py",
                                        "--cert",
                                        o.certs + "/host.pem",
                                        "--key",
                                        o.certs + "/host.key",
                                        "--portal-key",
                                        ROAD_PORTAL_KEY,
                                        "--log",
                                        portalLog(),
                                        "--portal-url",
                                        startPage(),
                                        "--gui-port",
                                        std::to_string(guiPort)};
    for (const std::string& key : keys)
        portalArgs.insert(portalArgs.end(), {"--card", o.card->serial + "=" + key});
    if (!o.refuse.empty())
        portalArgs.insert(portalArgs.end(), {"--refuse", o.refuse});
    if (o.portalReachable)
        portalServer = start(portalArgs, portal);
    else
        portal = closedPort();
}

std::string RoadPeers::startPage() const {
    return "http://127.0.0.1:" + std::to_string(webapp) +
           "/start?title=Startseite&next=/start/sign%3Fguirequest%3D1";
}

void RoadPeers::serveGuiServer() {
    gui->waitForOutput("\"event\": \"answer\"", 10);
    if (requestSent || gui->output().find("\"event\": \"register\"") == std::string::npos)
        return;
    // "Kaufvertrag 4711 über 100 EUR" in Base64, Latin-1.
    gui->writeInput("{\"request\": \"<request><name>digitalsignature</name><params><document>"
                    "S2F1ZnZlcnRyYWcgNDcxMSD8YmVyIDEwMCBFVVI=</document></params></request>\"}\n");
    requestSent = true;
}
