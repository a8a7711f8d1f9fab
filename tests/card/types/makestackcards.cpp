// make-stack-cards: writes the card stack run's fixture cards into the folder it is given
// (tests/fixtures/cards/stack), deriving them with the `openssl` command.
#include "institutioncards.h"

#include <cstdio>
#include <exception>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-stack-cards <folder>\n");
        return 2;
    }
    try {
        for (const auto& card : institutioncards::stackCards()) {
            const std::string path = std::string(argv[1]) + "/" + card.file;
            std::ofstream out(path, std::ios::binary);
            out << institutioncards::stackCardText(card);
            if (!out)
                throw std::runtime_error("cannot write " + path);
            std::printf("%s\n", path.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-stack-cards: %s\n", e.what());
        return 1;
    }
    return 0;
}
