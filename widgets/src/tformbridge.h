#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class FDefaultWebScreen;

// The object that the injected form script reaches through the web channel: it asks, for each
// form about to be submitted, which fields to add. The rules stay in C++; the script only
// knows the answer.
class TFormBridge : public QObject {
    Q_OBJECT
public:
    explicit TFormBridge(FDefaultWebScreen* screen);

    // Field names and values, alternating, to add to the form before it is sent.
    Q_INVOKABLE QStringList formSubmitting(const QString& action, const QString& method,
                                           const QString& body);

private:
    QPointer<FDefaultWebScreen> screen;
};
