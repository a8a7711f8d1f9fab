// main of the reader tests of the application core: beside a private pcscd (as the card
// layer's reader tests), with an application object so that posted events can be delivered.
#include "pcscsandbox.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    enterPcscSandbox(argc, argv, true);
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
