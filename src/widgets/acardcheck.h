#pragma once

// What the web screen asks of the main window's maintenance thread: that the card in the
// reader is still the card of the logon. Called on the GUI thread before a navigation while a
// session is active; 0 when the card differs or cannot be read (the implementation has then
// told the user and the window itself).
class ACardCheck {
public:
    virtual ~ACardCheck() = default;
    virtual int checkCardSerialNumber() = 0;
};
