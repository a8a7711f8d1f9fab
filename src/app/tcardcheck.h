#pragma once

#include "acardcheck.h"

class TMaintenanceThread;

// The web screen's check that the logon card is still in the reader, answered by the window's
// maintenance thread, which tells the user and the window itself when the card differs.
class TCardCheck : public ACardCheck {
public:
    // thread: the window's member, read at each check; the thread may come and go.
    explicit TCardCheck(TMaintenanceThread* const& thread) : thread(thread) {}
    TCardCheck(const TCardCheck&) = delete;
    TCardCheck& operator=(const TCardCheck&) = delete;

    int checkCardSerialNumber() override;

private:
    TMaintenanceThread* const& thread;
};
