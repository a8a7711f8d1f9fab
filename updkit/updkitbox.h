// The update library's message boxes: one caption, shown through the notifier on the GUI
// thread whichever thread asks.
#pragma once

#include "anotifier.h"

#include <QString>
#include <QStringList>

inline constexpr char updkitCaption[] = "ALM-Updateclient";
inline constexpr char supportPageAddress[] = "https://www.webdesk.example/support";
inline constexpr char informationPageAddress[] = "https://www.webdesk.example/info";
inline constexpr char downloadPageAddress[] = "https://www.webdesk.example/download";

// Shows a box without parent; buttons empty means the single "&OK". Returns the button pressed.
int showUpdkitBox(ANotifier::Icon icon, const QString& text, const QStringList& buttons = {},
                  int defaultButton = 0, int escapeButton = 0);
