#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// Adds pages to the favourites folder as ".url" files in INI form, the way browsers keep
// their shortcuts, and opens the folder for the user to organise.
class TFavourites {
public:
    // Asks for a name (title prefilled) through the notifier and writes "<name>.url", or
    // "<name> (n).url" with the least n from 2 on that is free when that name is taken.
    // 1 when the file was written, 0 when the user cancelled or the file could not be written.
    static int addFavourite(QWidget* parent, const QString& url, const QString& title);
    static void organiseFavourites();

    // The name as a file name: no path separators, no characters that other systems refuse,
    // no leading dots, at most 200 characters; "Favorit" when nothing is left.
    static QString safeFileName(const QString& name);

    // The address as the file keeps it: its encoded form, ASCII only, on one line.
    static QByteArray encodedAddress(const QString& url);

private:
    static constexpr int mostNumberedNames = 999;
};
