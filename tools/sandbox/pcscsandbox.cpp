/*
 * Runs the program again under the sandbox script by replacing the current process; the
 * PCSC_SANDBOX variable in the environment is what stops a second round.
 */
#include "pcscsandbox.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

void enterPcscSandbox(int argc, char** argv, bool withPcscd) {
    if (std::getenv("PCSC_SANDBOX") != nullptr)
        return;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("pcsc sandbox: /proc/self/exe");
        std::exit(125);
    }
    // readlink writes no terminator, so one byte of the buffer was held back for it.
    self[n] = '\0';
    static char script[] = PCSC_SANDBOX_SCRIPT;
    static char noPcscd[] = "--no-pcscd";
    static char endOfOptions[] = "--";
    std::vector<char*> args{script};
    if (!withPcscd)
        args.push_back(noPcscd);
    // Ends the script's own options, so that the program's arguments, such as "--silent", are not
    // taken for them.
    args.push_back(endOfOptions);
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(script, args.data());
    std::perror("pcsc sandbox: " PCSC_SANDBOX_SCRIPT);
    std::exit(125);
}
