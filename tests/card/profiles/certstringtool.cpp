// Prints the certificate string that TCertDefaults builds from eight values, for the fixture
// card generator (tests/fixtures/cards/make-gpk-profile-cards.py):
//   certstringtool certSerialNr id name vName pkMod pkExp validSince validUntil
#include "tcertdefaults.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 9) {
        std::cerr << "usage: certstringtool certSerialNr id name vName pkMod pkExp validSince "
                     "validUntil\n";
        return 2;
    }
    TCertDefaults defaults;
    std::string certString;
    if (defaults.getCertString(argv[1], argv[2], argv[3], argv[4], argv[5], argv[6], argv[7],
                               argv[8], certString) != 1)
        return 1;
    std::cout << "CERTSTRING " << certString << "\n";
    return 0;
}
