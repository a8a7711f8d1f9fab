/*
 * Helpers built on Qt for images, bar patterns, timestamps, folder trees, file copies and DOM
 * elements. They keep no state between calls. Removing a folder checks the path once and then
 * recurses from the deepest level upwards; copying opens the source, prepares the target folder
 * and only then starts to write. These two report a failure as a 0 return plus a number in
 * errorNo, and they accept a null errorNo by pointing it at a local variable.
 */
#include "updkitqtools.h"

#include "pxtoolbox.h"
#include "pxtrace.h"
#include "updkittoolbox.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QTextStream>
#include <QTimeZone>

#include <limits>

namespace {
const char kSource[] = ".\\src\\qtools.cpp";

void trace(const std::string& text) {
    PX_TRACE(kSource, text);
}

void trace(const char* text, const QString& value) {
    PX_TRACE(kSource, text + value.toStdString());
}

// Pixmaps beyond this edge are refused by the painting engines anyway.
constexpr qint64 kMaxPixmapEdge = 32767;
} // namespace

// A path that ends in a slash has an empty name part: "a/b.txt" gives "b.txt", but "a/b/" gives
// "".
QString fileNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

QImage imageFromHexString(const QString& hexString) {
    trace("imageFromHexString : hexString.length :" + std::to_string(hexString.size()));
    QByteArray bytes = QByteArray::fromStdString(hexToBin(hexString.toStdString()));
    // The buffer works directly on bytes instead of a copy, so bytes has to outlive both the
    // buffer and the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    qDebug("imageFromHexString : Bufferlength :%d", static_cast<int>(buffer.size()));
    // No format is named, so the reader detects it from the content.
    QImageReader reader(&buffer);
    return reader.read();
}

// The return value is 0 on every path; a caller learns the outcome only from whether target is
// null.
int drawBarcode(const QString& pattern, int height, int narrowWidth, float wideFactor,
                QPixmap* target) {
    if (!target)
        return 0;
    // The product is formed in double and cut: narrowWidth 3 with factor 2.5 gives 7.5 and so 7.
    const qint64 wideWidth = static_cast<qint64>(narrowWidth * static_cast<double>(wideFactor));
    qint64 width = 0;
    // Summed in 64 bits, so that a long pattern cannot overflow before the limit is checked. "010"
    // with widths 2 and 5 gives 2 + 5 + 2 = 9.
    for (QChar c : pattern)
        width += c == QLatin1Char('0') ? narrowWidth : wideWidth;
    // The bar widths are tested one by one because a negative width could cancel out against a
    // positive one in the sum.
    if (narrowWidth < 0 || wideWidth < 0 || height < 0 || width > kMaxPixmapEdge ||
        height > kMaxPixmapEdge) {
        *target = QPixmap();
        return 0;
    }
    *target = QPixmap(static_cast<int>(width), height);
    // An empty pattern or a height of 0 passes the check above but gives a null pixmap, on which
    // no painter can work.
    if (target->isNull())
        return 0;
    QPainter painter(target);
    int x = 0;
    for (int i = 0; i < pattern.size(); ++i) {
        // The character sets only the width; the colour follows from the position. "010" with
        // widths 2 and 5 paints black at 0 to 1, white at 2 to 6 and black at 7 to 8.
        const int bar = static_cast<int>(pattern[i] == QLatin1Char('0') ? narrowWidth : wideWidth);
        painter.fillRect(x, 0, bar, height, i % 2 == 0 ? Qt::black : Qt::white);
        x += bar;
    }
    return 0;
}

// Takes the text apart, lets Qt do the calendar arithmetic and puts it together again:
// "20240301000010" less 20 seconds is "20240229235950". Negative seconds move the time forward.
std::string subtractSeconds(std::string timestamp, int seconds) {
    trace("timeStamp=" + timestamp);
    if (!isValidTimestamp(timestamp))
        return std::string();
    // std::stoi cannot throw here: the check above admits digits only, and no field is longer than
    // four.
    auto field = [&timestamp](std::size_t at, std::size_t length) {
        return std::stoi(timestamp.substr(at, length));
    };
    const int year = field(0, 4), month = field(4, 2), day = field(6, 2);
    const int hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
    trace("year=" + std::to_string(year));
    trace("month=" + std::to_string(month));
    trace("day=" + std::to_string(day));
    trace("hour=" + std::to_string(hour));
    trace("minute=" + std::to_string(minute));
    trace("second=" + std::to_string(second));
    // UTC: a local clock change would make some timestamps skip or repeat an hour.
    const QDateTime dateTime(QDate(year, month, day), QTime(hour, minute, second),
                             QTimeZone::utc());
    // Fourteen digits need not be a date: month 13, 29 February 2023 or hour 24 end here.
    if (!dateTime.isValid())
        return std::string();
    trace("dateTime=", dateTime.toString(Qt::ISODate));
    // Widened before the sign changes, because the smallest int has no positive counterpart in
    // int.
    const QDateTime earlier = dateTime.addSecs(-static_cast<qint64>(seconds));
    trace("dateTime minus some secs=", earlier.toString(Qt::ISODate));
    const QDate d = earlier.date();
    const QTime t = earlier.time();
    // A year outside four digits would break the 14-digit form: one second after "99991231235959"
    // gives "".
    if (d.year() < 0 || d.year() > 9999)
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", d.year(), d.month(), d.day(),
                  t.hour(), t.minute(), t.second());
    trace(std::string("result timestamp=") + text);
    return text;
}

namespace {
// Empties folder and removes it. The process's working folder is never changed: other threads
// resolve relative paths against it.
bool removeTree(const QString& folder, int* errorNo) {
    trace("removing : ", folder);
    QDir dir(folder);
    // Subfolders go first, since rmdir takes only empty folders. Leaving out links keeps the
    // recursion inside the tree.
    const QStringList subdirs =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    trace("num of subdirs=" + std::to_string(subdirs.size()));
    for (const QString& name : subdirs) {
        trace("subdir name is  ", name);
        if (!removeTree(dir.filePath(name), errorNo)) {
            // A number set deeper down is kept, so a file that cannot be deleted two levels below
            // is still reported as 2. The first failure ends the whole removal, and what was
            // deleted by then stays deleted.
            if (*errorNo == 0)
                *errorNo = 5;
            return false;
        }
    }
    // Links to folders go as links: what they point at is not ours to remove.
    const QStringList files = dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::Dirs |
                                            QDir::NoDotAndDotDot);
    // The System filter also brings in broken links, pipes and sockets, which would otherwise keep
    // the folder from becoming empty.
    for (const QString& name : files) {
        const QFileInfo info(dir.filePath(name));
        // The first loop has removed the real subfolders it listed. One that shows up here
        // appeared later; it is left alone, and rmdir below then fails with 4.
        if (info.isDir() && !info.isSymLink())
            continue;
        trace("deleting file ", name);
        if (!QFile::remove(info.filePath())) {
            *errorNo = 2;
            return false;
        }
        trace("success");
    }
    trace("deleting ", folder);
    if (!QDir().rmdir(folder)) {
        *errorNo = 4;
        return false;
    }
    return true;
}
} // namespace

int removeDir(const QString& path, int* errorNo) {
    int ignored = 0;
    if (!errorNo)
        errorNo = &ignored;
    *errorNo = 0;
    trace("*** removeDir() ***");
    const QFileInfo info(path);
    trace("current dir is ", QDir::currentPath());
    // A link to a folder is refused as well. For a folder, isExecutable tells whether it may be
    // entered.
    if (path.isEmpty() || !info.isDir() || info.isSymLink() || !info.isExecutable()) {
        *errorNo = 6;
        trace("--- leaving removeDir ---");
        return 0;
    }
    trace("temporarily current dir is now ", info.absoluteFilePath());
    // The path is made absolute once, so a change of the working folder during the removal cannot
    // redirect it.
    const bool ok = removeTree(info.absoluteFilePath(), errorNo);
    trace("so far : ok=" + std::to_string(ok ? 1 : 0) + " errorNo=" + std::to_string(*errorNo));
    trace("--- leaving removeDir ---");
    return ok ? 1 : 0;
}

int copyFile(const QString& source, const QString& target, int* errorNo, int replace,
             int createDirectories) {
    int ignored = 0;
    if (!errorNo)
        errorNo = &ignored;
    *errorNo = 0;
    trace("*** copyFile ***");
    trace("src=", source);
    trace("dest=", target);
    // The exits below go through here, which keeps errorNo and the return value in step: 0 becomes
    // 1, any other number becomes 0.
    auto leave = [errorNo](int error) {
        *errorNo = error;
        trace("errorno=" + std::to_string(error));
        trace("leaving -- copyFIle ---");
        return error == 0 ? 1 : 0;
    };

    QFile in(source);
    // The source is opened before anything is done at the target, so an unreadable source leaves
    // no new folders behind.
    if (QFileInfo(source).isDir() || !in.open(QIODevice::ReadOnly))
        return leave(1);

    if (createDirectories) {
        trace("auto create subdirs");
        const QString folder = QFileInfo(target).path();
        trace("desFileName=", QFileInfo(target).fileName());
        std::vector<std::string> parts;
        if (!splitWindowsPath(&parts, folder.toStdString()))
            return leave(4);
        trace("sub-dirs available");
        // A first part such as "c:" names a drive; its root is meant.
        QString walked;
        // walked grows by one level per part: the parts "", "srv" and "data" make it "/", "/srv"
        // and "/srv/data".
        for (std::size_t i = 0; i < parts.size(); ++i) {
            QString part = QString::fromStdString(parts[i]);
            if (i == 0 && part.size() == 2 && part[1] == QLatin1Char(':'))
                part += QLatin1Char('/');
            trace("dir: ", part);
            // An empty first part stands for the root. A later empty part leaves walked as it is,
            // and the folder test below then passes over it.
            if (i == 0)
                walked = part.isEmpty() ? QStringLiteral("/") : part;
            else if (!part.isEmpty())
                walked = QDir(walked).filePath(part);
            if (QFileInfo(walked).isDir())
                continue;
            PX_TRACE(kSource, "lege Verzeichnis " + walked.toStdString() + " an");
            // mkdir creates a single level, which suffices because the earlier rounds made sure of
            // its parent. Folders created here stay even when the copy fails later.
            if (!QDir().mkdir(walked)) {
                trace("can not create dir ", walked);
                return leave(5);
            }
            trace("wechsle nach ", walked);
        }
    }

    const QFileInfo existing(target);
    // exists() follows links and is false for a broken one, so links are asked for separately.
    if (existing.exists() || existing.isSymLink()) {
        if (!replace)
            return leave(13);
        if (existing.isDir())
            return leave(12);
    }

    // The copy goes to a temporary file that replaces the target only once it is whole.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return leave(2);
    trace("now copy the file...");
    trace("write to file ", target);
    char block[8192];
    for (;;) {
        // A regular file of 20000 bytes comes in blocks of 8192, 8192 and 3616 bytes; the 0 after
        // them ends the loop.
        const qint64 n = in.read(block, sizeof block);
        if (n < 0) {
            out.cancelWriting();
            trace("closing src file");
            trace("closing dest file");
            return leave(3);
        }
        if (n == 0)
            break;
        if (out.write(block, n) != n) {
            out.cancelWriting();
            return leave(2);
        }
    }
    trace("closing src file");
    in.close();
    trace("closing dest file");
    // Buffered data may reach the disk only now, so a full disk can still show here; success is
    // certain only after commit.
    if (!out.commit())
        return leave(2);
    return leave(0);
}

int childElementsToMap(std::map<std::string, std::string>& out, const QDomNode& node) {
    out.clear();
    // text() joins the text of all levels below the child: <a>x<b>y</b></a> gives a = "xy" and no
    // entry for b.
    for (QDomElement child = node.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        out[child.tagName().toStdString()] = child.text().toStdString();
    return 1;
}

int appendMapToDocument(QDomDocument& document, const std::map<std::string, std::string>& values) {
    QDomElement root = document.documentElement();
    // The elements are added in the sorted order of the keys. Existing elements of the same name
    // stay, so a second call with the same map doubles them.
    for (const auto& [key, value] : values) {
        PX_TRACE(kSource, "Appending: Key=" + key + ", Value=" + value);
        QDomElement element = document.createElement(QString::fromStdString(key));
        element.appendChild(document.createTextNode(QString::fromStdString(value)));
        trace("ElementName: ", element.tagName());
        trace("ElementValue: ", element.text());
        root.appendChild(element);
    }
    trace("node: ", document.toString(3));
    return 1;
}
