/*
 * Shows the about page and, when OK is pressed, posts an event to the parent. The page does not
 * hide or close itself; what follows is up to the parent.
 */
#include "fabout.h"

#include "anotifier.h"
#include "tdevicemanager.h"
#include "tpagebackground.h"
#include "tpxuserevent.h"

#include <QApplication>

FAbout::FAbout(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FAbout"));
    setupUi(this);
    TPageBackground::apply(this, loadPixmap(QStringLiteral("veskor_bg.png")));
    pixmapLabel1->setPixmap(loadPixmap(QStringLiteral("veskor_logo.png")));
    languageChange();
    // The page is at least 832 by 601, and larger when its contents need more.
    resize(minimumSizeHint().expandedTo(QSize(832, 601)));
    connect(PBOk, &QPushButton::clicked, this, &FAbout::PBOk_clicked);
}

FAbout::~FAbout() = default;

int FAbout::refreshReaderLabel() {
    TDeviceManager deviceManager;
    TLCurrentReader->setText(QString());
    return 1;
}

QPixmap FAbout::loadPixmap(QString fileName) {
    return QPixmap(fileName);
}

void FAbout::PBOk_clicked() {
    if (!parent()) {
        ANotifier::critical(this, tr("Information"),
                            tr("Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)"));
        return;
    }
    // The event queue takes ownership of the event, so it has to come from the heap and must not
    // be deleted here.
    QApplication::postEvent(parent(), new TPXUserEvent(0, QString()));
}

void FAbout::languageChange() {
    retranslateUi(this);
    // The form's compiler turns the description's CR LF into a bare line end.
    tl_description->setText(tr("<p align=\"center\">Information über Veskor Campus Client</p>\r\n"
                               "<p align=\"center\">Veskor </p>"));
}
