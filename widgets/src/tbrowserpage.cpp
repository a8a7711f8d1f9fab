/*
 * Announces each navigation the engine asks about, then accepts it whatever the listeners do.
 */
#include "tbrowserpage.h"

TBrowserPage::TBrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    emit beforeNavigate(url, isMainFrame);
    return true;
}
