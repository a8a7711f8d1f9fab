// The update library's helpers for Qt types: images as hex text, a bar pattern, timestamps,
// folders, file copies and DOM elements.
#pragma once

#include <QDomDocument>
#include <QImage>
#include <QString>

#include <map>
#include <string>

class QPixmap;

// The file-name part of a path.
QString fileNameOf(const QString& path);
// The image that the hex text of its file bytes gives; a null image when they are no image.
QImage imageFromHexString(const QString& hexString);
// Draws the pattern as bars: "0" narrow, any other character wide (narrowWidth x wideFactor,
// cut to a whole number), black at even positions and white at odd ones. target ends as wide as
// the bars and as high as height. A pattern that no pixmap can hold leaves target null.
int drawBarcode(const QString& pattern, int height, int narrowWidth, float wideFactor,
                QPixmap* target);
// The 14-digit timestamp that lies seconds before timestamp; "" unless it is a valid one.
std::string subtractSeconds(std::string timestamp, int seconds);
// Removes the folder with everything in it. errorNo: 6 not a folder that can be entered, 5 a
// subfolder could not be removed, 2 a file could not be removed, 4 the emptied folder itself.
int removeDir(const QString& path, int* errorNo);
// Copies source to target. errorNo: 1 source not readable, 4 target folder not understood,
// 5 a missing folder could not be created, 13 target exists and replace is 0, 12 an existing
// target cannot be replaced, 2 target cannot be written, 3 source read error.
int copyFile(const QString& source, const QString& target, int* errorNo, int replace,
             int createDirectories);
// out = tag name -> text of each direct child element of node; a later tag replaces an earlier.
int childElementsToMap(std::map<std::string, std::string>& out, const QDomNode& node);
// Appends one element per entry (name = key, text = value) to the document element.
int appendMapToDocument(QDomDocument& document, const std::map<std::string, std::string>& values);
