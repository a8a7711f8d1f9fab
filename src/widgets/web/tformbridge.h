#pragma once

#include "tsessioncredentials.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <optional>

class TCredentialGate;
class TBrowserControl;

// The object that the injected form script of one tab reaches through the web channel. The
// script runs in a world of its own, which the page's scripts cannot reach; it tells the screen
// about forms being submitted, and for a form whose post the screen takes over it cancels the
// page's own submission. The rules stay in C++; the script only knows the answers.
class TFormBridge : public QObject {
    Q_OBJECT
    // The longest URL-encoded text of a form that the screen posts: a longer one is refused
    // before it crosses the channel (formTooLarge).
    Q_PROPERTY(double largestText READ largestText CONSTANT)
    // The start addresses, for the script to tell at once the forms that the screen may post
    // itself (TTrustedApplications::startPrefixes): only a post whose target is one of them waits
    // for formPost; every other form goes as the engine sends it.
    Q_PROPERTY(QVariantList startPrefixes READ startPrefixes NOTIFY startPrefixesChanged)
public:
    explicit TFormBridge(TCredentialGate* gate);
    void setControl(TBrowserControl* control);
    double largestText() const { return double(TSessionCredentials::kLargestText); }
    QVariantList startPrefixes() const { return prefixes; }
    // The trusted applications have changed: the script learns their start addresses.
    void updateStartPrefixes();

    // The form's final target and fields, once the page's handlers have let it go: body
    // URL-encoded, and for a multipart form its parts ({name, value} or {name, filename, type,
    // size}), all from one snapshot of the form. 0: the form goes out as the page sends it;
    // -1: it is too large, the user is told and nothing goes out; otherwise the screen posts it
    // and the number names the upload whose files' data formData takes.
    Q_INVOKABLE int formPost(const QString& action, const QString& method, const QString& enctype,
                             const QString& body, const QVariantList& parts);
    // The next bytes (Base64) of the upload's files, in the order of the parts and without gaps
    // between files; the post goes out with the last byte. True while more is wanted; false
    // when the upload is over, also when the data does not fit the files' sizes, which ends it.
    Q_INVOKABLE bool formData(int upload, const QString& data);
    // A form whose text is longer than largestText: true when the screen would have posted it,
    // which refuses it as formPost does; false when it goes out as the page sends it.
    Q_INVOKABLE bool formTooLarge(const QString& action, const QString& method,
                                  const QString& enctype);
    // A form that the page sends itself, for the signing requests of base addresses.
    Q_INVOKABLE void formSent(const QString& action, const QString& method, const QString& body);

    bool uploading() const { return upload.has_value(); }

signals:
    // A post whose files' data was crossing has gone, or ended unsent.
    void uploadEnded(bool sent);
    void startPrefixesChanged();

private:
    // A post whose files' data is still crossing the channel; the body grows as it arrives, so
    // no step on the GUI thread handles more than one piece of it.
    struct Upload {
        int id = 0;
        // The post's target, and its navigation: the tab's held one until it goes, whose end
        // ends the upload.
        QUrl action;
        int navigation = 0;
        TSessionCredentials::FormPost post;
        QByteArray body;
        // The file being read and the bytes that it still lacks.
        int file = 0;
        qint64 missing = 0;
    };
    // Completes the pieces after files that have all their bytes; sends the post once the last
    // one has.
    void advance();
    // The post ends unsent, with its navigation: a new form, data that does not fit.
    void dropUpload();
    // Its navigation ended before it went: the tab stopped or went elsewhere, or the logon it was
    // taken for has ended.
    void uploadDropped(int id);

    QPointer<TCredentialGate> gate;
    QPointer<TBrowserControl> control;
    std::optional<Upload> upload;
    QVariantList prefixes;
    int lastUpload = 0;
};
