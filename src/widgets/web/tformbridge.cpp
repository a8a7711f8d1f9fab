/*
 * Passes submitted forms from a page's script to the gate and assembles the body of those the gate
 * takes over. formPost opens an upload with a held navigation, formData feeds it file bytes, and
 * advance() interleaves them with the post's fixed pieces and sends the result. At most one upload
 * is open, and its id lets calls meant for an earlier one be ignored.
 */
#include "tformbridge.h"

#include "tbrowsercontrol.h"
#include "tbrowserpage.h"
#include "tcredentialgate.h"
#include "ttabnavigations.h"

TFormBridge::TFormBridge(TCredentialGate* gate) : QObject(nullptr), gate(gate) {
    updateStartPrefixes();
}

void TFormBridge::setControl(TBrowserControl* browserControl) {
    control = browserControl;
}

void TFormBridge::updateStartPrefixes() {
    const QVariantList now = gate ? gate->credentials().trusted().startPrefixes() : QVariantList();
    if (now == prefixes)
        return;
    prefixes = now;
    emit startPrefixesChanged();
}

int TFormBridge::formPost(const QString& action, const QString& method, const QString& enctype,
                          const QString& body, const QVariantList& parts) {
    // A new form ends one whose data never came whole.
    dropUpload();
    if (!gate || !control)
        return 0;
    const TSessionCredentials::FormPost post =
        gate->formPost(QUrl(action), method, enctype, body, parts);
    if (post.tooLarge)
        return -1;
    if (!post.post)
        return 0;
    // Counts from 1, so an id is distinct from the 0 and -1 returned above.
    const int id = ++lastUpload;
    // The callback may outlive this bridge, hence the guarded pointer.
    const QPointer<TFormBridge> self = this;
    Upload next{id, QUrl(action), 0, post, QByteArray(), 0, 0};
    next.navigation = gate->holdPost(control, QUrl(action), post, [self, id] {
        if (self)
            self->uploadDropped(id);
    });
    qint64 size = 0;
    for (const QByteArray& piece : post.pieces)
        size += piece.size();
    for (const qint64 file : post.fileSizes)
        size += file;
    next.body.reserve(size);
    // pieces needs one entry more than fileSizes: piece 0 precedes file 0, piece 1 follows it.
    next.body += post.pieces.first();
    if (!post.fileSizes.isEmpty())
        next.missing = post.fileSizes.first();
    upload = std::move(next);
    // With no files, or only empty ones, this already sends the post, and the id returned names a
    // finished upload.
    advance();
    return id;
}

bool TFormBridge::formData(int id, const QString& data) {
    if (!upload || upload->id != id)
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A chunk may not run past the current file's end, even when another file follows.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > upload->missing) {
        dropUpload();
        return false;
    }
    upload->body += decoded.decoded;
    upload->missing -= decoded.decoded.size();
    advance();
    return upload.has_value();
}

bool TFormBridge::formTooLarge(const QString& action, const QString& method,
                               const QString& enctype) {
    if (!gate || !control)
        return false;
    // Asked without the text, so that only the target decides.
    if (!gate->formPost(QUrl(action), method, enctype, {}, {}).post)
        return false;
    emit gate->formTooLarge();
    return true;
}

void TFormBridge::formSent(const QString& action, const QString& method, const QString& body) {
    if (gate)
        gate->formSent(QUrl(action), method, body);
}

void TFormBridge::dropUpload() {
    if (!upload)
        return;
    // Its navigation ends, which ends the upload.
    const int id = upload->id;
    // Ending the navigation may run the callback given to holdPost and reset upload, so the id was
    // copied first; the call below then does nothing.
    if (control && upload->navigation)
        static_cast<TBrowserPage*>(control->page())->navigations().endHeld(upload->navigation);
    uploadDropped(id);
}

void TFormBridge::uploadDropped(int id) {
    if (!upload || upload->id != id)
        return;
    upload.reset();
    emit uploadEnded(false);
}

void TFormBridge::advance() {
    const QList<qint64>& sizes = upload->post.fileSizes;
    // Loops because files may be empty: with sizes 5 and 0, the fifth byte appends piece 1, then
    // piece 2, and the post goes.
    while (upload->file < sizes.size() && upload->missing == 0) {
        ++upload->file;
        upload->body += upload->post.pieces.at(upload->file);
        if (upload->file < sizes.size())
            upload->missing = sizes.at(upload->file);
    }
    if (upload->file < sizes.size())
        return;
    // sizes refers into upload, so it must not be read from here on.
    const Upload done = std::move(*upload);
    upload.reset();
    if (gate && control)
        gate->postForm(control, done.navigation, done.action, done.post, done.body);
    emit uploadEnded(true);
}
