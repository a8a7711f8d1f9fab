// The scripted user as a module of the launcher: WEBDESK_ROAD_SCRIPT names this file, the
// launcher loads it before it calls startFAI, and the user starts as soon as the client's
// application object exists. After startFAI has returned, the launcher asks roadFinished for the
// road's outcome.
#include "roaduser.h"

#include <QCoreApplication>

namespace {

RoadUser* user = nullptr;

void startUser() {
    if (user)
        return;
    user = new RoadUser(RoadUser::Options::fromEnvironment());
    user->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startUser)

extern "C" __attribute__((visibility("default"))) int roadFinished() {
    if (!user)
        return 2;
    const int status = user->finish();
    delete user;
    user = nullptr;
    return status;
}
