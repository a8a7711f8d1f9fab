/*
 * Builds a passive page from its Designer form and loads the common background; doInit then fills
 * both labels and shows it.
 */
#include "finfo.h"

#include "tpagebackground.h"

FInfo::FInfo(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FInfo"));
    setupUi(this);
    TPageBackground::apply(this, loadPixmap(QStringLiteral("veskor_bg.png")));
    QPalette boxPalette = GBMajor->palette();
    boxPalette.setColor(QPalette::WindowText, QColor(0, 64, 128));
    boxPalette.setColor(QPalette::Window, Qt::white);
    GBMajor->setPalette(boxPalette);
    setFocusPolicy(Qt::StrongFocus);
    languageChange();
    resize(minimumSizeHint());
    // A virtual call in a constructor stops at this class, so an override of init in a subclass is
    // not run from here.
    init();
}

FInfo::~FInfo() {
    destroy();
}

void FInfo::init() {}

void FInfo::destroy() {}

QPixmap FInfo::loadPixmap(QString fileName) {
    return QPixmap(fileName);
}

void FInfo::doInit(QString title, QString infoText) {
    TLTitle->setText(title);
    TLInfo->setText(infoText);
    show();
}

void FInfo::languageChange() {
    retranslateUi(this);
    // Done after retranslateUi, which may write the form's own title again.
    GBMajor->setTitle(QString());
}
