// main of the page tests that need PC/SC: the program re-runs itself beside its own pcscd with
// vpcd's two readers (or, built for the case without a service, in the namespaces alone), then
// runs its cases in an offscreen application.
#include "pcscsandbox.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef PAGES_TEST_WITHOUT_PCSCD
    enterPcscSandbox(argc, argv, false);
#else
    enterPcscSandbox(argc, argv, true);
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
