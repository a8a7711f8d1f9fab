// main of the window tests that need readers: the program re-runs itself beside its own pcscd
// with the two virtual readers, then runs its tests in an offscreen application.
#include "pcscsandbox.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    enterPcscSandbox(argc, argv, true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
