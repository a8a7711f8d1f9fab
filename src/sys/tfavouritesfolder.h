// The folder that holds the favourites as ".url" files. One setting shared by the web screen,
// which adds favourites, and the favourites window, which lists them.
#pragma once

#include <QString>

// The folder, created when it is missing; a default under the application's data folder until
// one is set.
QString favouritesFolder();
void setFavouritesFolder(const QString& folder);
