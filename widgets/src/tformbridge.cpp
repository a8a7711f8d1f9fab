/*
 * Relays the form script's calls to the screen, converting action strings to QUrl.
 */
#include "tformbridge.h"

#include "fdefaultwebscreen.h"
#include "tbrowsercontrol.h"

#include <QUrl>

TFormBridge::TFormBridge(FDefaultWebScreen* screen) : QObject(nullptr), screen(screen) {}

void TFormBridge::setControl(TBrowserControl* browserControl) {
    control = browserControl;
}

bool TFormBridge::formTarget(const QString& action, const QString& method) {
    // A missing screen or control yields false, so the form is left to the page.
    return screen && control && screen->postsForm(QUrl(action), method);
}

bool TFormBridge::formPost(const QString& action, const QString& method, const QString& enctype,
                           const QString& body, const QVariantList& parts) {
    return screen && control &&
           screen->postForm(control, QUrl(action), method, enctype, body, parts);
}

void TFormBridge::formSent(const QString& action, const QString& method, const QString& body) {
    // No control is needed here, since this only reports a form and returns no answer.
    if (screen)
        screen->formSent(QUrl(action), method, body);
}
