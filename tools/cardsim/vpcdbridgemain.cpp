// vpcd-bridge: inserts a simulated card into a reader of vsmartcard-vpcd and serves it until
// SIGTERM or SIGINT (the card is then removed) or until vpcd closes the link. On the way out it
// prints how many commands the card answered.
//
// Usage: vpcd-bridge [--card FILE] [--port PORT] [--host HOST] [--reader 0|1]
// FILE describes the card (see simcardtext.h); without it the bridge serves a built-in sample
// ISO 7816-4 card. PORT defaults to $VPCD_PORT, else 35963; reader 1 is the port above.

#include "bridgecard.h"
#include "simtap.h"
#include "vpcdbridge.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vpcd-bridge [--card FILE] [--port PORT] [--host HOST] [--reader 0|1]\n");
    return 2;
}

bool parsePort(const char* text, unsigned long& port) {
    char* end = nullptr;
    errno = 0;
    port = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && port > 0 && port < 65535;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long port = 35963;
    if (const char* env = std::getenv("VPCD_PORT"); env && !parsePort(env, port))
        return usage();
    std::string host = "127.0.0.1";
    unsigned long reader = 0;
    std::string cardFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--card") {
            cardFile = value;
        } else if (arg == "--port") {
            if (!parsePort(value, port))
                return usage();
        } else if (arg == "--host") {
            host = value;
        } else if (arg == "--reader" &&
                   (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0)) {
            reader = std::strtoul(value, nullptr, 10);
        } else {
            return usage();
        }
    }

    // Blocked before the bridge's thread starts, so that only sigtimedwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<SimCard> card;
    try {
        card = makeBridgeCard(cardFile);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "vpcd-bridge: %s\n", e.what());
        return 1;
    }
    SimTap tap(card.get());
    VpcdBridge bridge(tap, static_cast<unsigned short>(port + reader), host);
    if (!bridge.insert()) {
        std::fprintf(stderr, "vpcd-bridge: cannot reach vpcd at %s:%lu\n", host.c_str(),
                     port + reader);
        return 1;
    }
    const timespec tick{0, 200 * 1000 * 1000};
    while (bridge.isInserted()) {
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0)
            break;
    }
    bridge.remove();
    std::printf("vpcd-bridge: %zu commands\n", tap.log().size());
    return 0;
}
