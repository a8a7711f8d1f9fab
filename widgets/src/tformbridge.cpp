#include "tformbridge.h"

#include "fdefaultwebscreen.h"

TFormBridge::TFormBridge(FDefaultWebScreen* screen) : QObject(screen), screen(screen) {}

QStringList TFormBridge::formSubmitting(const QString& action, const QString& method,
                                        const QString& body) {
    if (!screen)
        return {};
    return screen->formFields(QUrl(action), method, body);
}
