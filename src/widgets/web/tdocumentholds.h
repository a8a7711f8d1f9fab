#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The way between a tab's top document and the screen for the navigations that the document
// starts itself. Its form script, in a world of its own, holds a navigation that needs a ticket
// where the document starts it (its navigate event, before the engine begins it), asks here
// whether and when it may go, and makes it again from what it carried then; it says when a
// document begins and when a navigation that the screen decided for is made again or will not
// be. Only numbers and addresses cross: the credentials stay with the screen, and nothing the
// page's own script does reaches this object. Used on the window's thread.
class TDocumentHolds : public QObject {
    Q_OBJECT
public:
    explicit TDocumentHolds(QObject* parent = nullptr);

    // From the script: navigation id of the document, to url with method, waits. The answer is
    // the number of what the screen decided for its request (0: nothing) when it may go at
    // once, -1 when it waits for again().
    Q_INVOKABLE int hold(int id, const QString& url, const QString& method);
    // From the script: the navigation decided as record is made again now, before it begins;
    // or it will not be (the page cancelled it, or a later one of the page replaced it).
    Q_INVOKABLE void making(int record);
    Q_INVOKABLE void unmade(int record);
    // From the script: a new document of the top frame has begun, at url.
    Q_INVOKABLE void loaded(const QString& url);
    // From the script, once it listens: the answers given before (id, record, id, record ...),
    // taken once.
    Q_INVOKABLE QVariantList takeWaiting();

    // The screen lets navigation id go, with what it decided as record.
    void letGo(int id, int record);
    // The hosts whose addresses carry a ticket, in every form the engine writes them: the script
    // holds the navigations to them. A document begun before a change has the list it began with
    // until its script listens.
    Q_INVOKABLE QStringList ticketHosts() const { return hosts; }
    void setTicketHosts(const QStringList& ticketHosts);

signals:
    // To the screen, on the same thread: record is to be set as hold() answers.
    void holdAsked(int id, const QString& url, bool post, int& record);
    void madeAgain(int record);
    void notMade(int record);
    void documentBegun(const QString& url);
    // Reach the script.
    void again(int id, int record);
    void ticketHostsChanged(const QStringList& hosts);

private:
    QVariantList waiting;
    QStringList hosts;
};
