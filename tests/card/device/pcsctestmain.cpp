// main of the reader test programs: each runs once beside its own pcscd, however many test
// cases it holds, so that test programs can run in parallel.

#include "pcscsandbox.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef PCSC_TEST_WITHOUT_PCSCD
    enterPcscSandbox(argc, argv, false);
#else
    enterPcscSandbox(argc, argv, true);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
