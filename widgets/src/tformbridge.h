#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

class FDefaultWebScreen;
class TBrowserControl;

// The object that the injected form script of one tab reaches through the web channel. The
// script runs in a world of its own, which the page's scripts cannot reach; it tells the screen
// about forms being submitted, and for a form whose post the screen takes over it cancels the
// page's own submission. The rules stay in C++; the script only knows the answers.
class TFormBridge : public QObject {
    Q_OBJECT
public:
    explicit TFormBridge(FDefaultWebScreen* screen);
    void setControl(TBrowserControl* control);

    // Whether a form aimed at action with method would be posted by the screen: the script then
    // lets the page's submit handlers run before it asks formPost.
    Q_INVOKABLE bool formTarget(const QString& action, const QString& method);
    // The form's final target and fields, once the page's handlers have let it go: body
    // URL-encoded, and for a multipart form its parts ({name, value} or {name, filename, type,
    // data in Base64}). True when the screen has issued the post itself, false when the form
    // goes out as the page sends it.
    Q_INVOKABLE bool formPost(const QString& action, const QString& method, const QString& enctype,
                              const QString& body, const QVariantList& parts);
    // A form that the page sends itself, for the signing requests of base addresses.
    Q_INVOKABLE void formSent(const QString& action, const QString& method, const QString& body);

private:
    QPointer<FDefaultWebScreen> screen;
    QPointer<TBrowserControl> control;
};
