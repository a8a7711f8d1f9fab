#include "fbookmarksie.h"

#include "anotifier.h"
#include "directory.h"
#include "directoryview.h"
#include "pxtoolbox.h"
#include "tconfigparser.h"
#include "tfavouritesfolder.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QGridLayout>
#include <QStringDecoder>

namespace {
// The address of a shortcut file: ASCII as this client writes it; files that other programs
// wrote, or this client before it wrote the encoded form, hold UTF-8 or else Latin-1.
QString addressText(const std::string& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return utf8.hasError() ? stringToQString(bytes) : text;
}
} // namespace

FBookmarksIE::FBookmarksIE(QWidget* parent, const char* name, Qt::WindowFlags fl)
    : QWidget(parent, fl), shortcutReader(std::make_unique<TConfigParser>()) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FBookmarksIE"));
    languageChange();
    setMinimumSize(150, 300);
    setMaximumSize(32767, 32767);
    resize(QSize(440, 480).expandedTo(minimumSizeHint()));
    init();
}

FBookmarksIE::~FBookmarksIE() = default;

void FBookmarksIE::init() {
    // The accessor creates a missing folder, so the tree shows an empty folder, never the
    // root of the file system.
    favouritesFolderPath = favouritesFolder();
    if (!favouritesFolderPath.endsWith(QLatin1Char('/')))
        favouritesFolderPath += QLatin1Char('/');
    layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    dirview = new DirectoryView(this, "dirview", false);
    layout->addWidget(dirview, 0, 0);
    layout->activate();
    dirview->setHeaderLabels({tr("Name")});
    dirview->setIndentation(20);
    reload();
    connect(dirview, &DirectoryView::fileClicked, this, &FBookmarksIE::slotItemSelected);
}

int FBookmarksIE::reload() {
    dirview->clear();
    auto* top = new Directory(dirview, favouritesFolderPath);
    top->setOpen(true);
    return 1;
}

void FBookmarksIE::slotItemSelected(const QString& path) {
    std::string address;
    if (shortcutReader->readConfigFile(qstringToString(path), 1) &&
        (shortcutReader->getValue("InternetShortcut", "URL", address) ||
         shortcutReader->getValue("DEFAULT", "BASEURL", address))) {
        QApplication::postEvent(parent(),
                                new TPXUserEvent(WebDeskEvent::browserGoTo, addressText(address)));
        shortcutReader->printErrorList();
        return;
    }
    shortcutReader->printErrorList();
    ANotifier::information(this, tr("Selected: "),
                           tr("Das Lesezeichen konnte nicht ausgewertet werden.\n( ") +
                               stringToQString(address) + tr(" )"));
}

void FBookmarksIE::languageChange() {
    setWindowTitle(tr("Lesezeichen"));
}
