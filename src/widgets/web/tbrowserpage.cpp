#include "tbrowserpage.h"

#include "tdocumentholds.h"
#include "ttabnavigations.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <utility>

// The script is in the library's resources, which a static library registers by hand; outside any
// namespace, as the resource's own function is.
static void initFormResource() {
    Q_INIT_RESOURCE(formbridge);
}

namespace {

QString resourceText(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The web channel's client and formbridge.js. The script runs in a world of its own, in every
// frame: the page's scripts reach neither its variables nor the session, which never enters the
// page. A form of the top document goes to the page's submit handlers as it is; only a post whose
// target may be a start address (TFormBridge::startPrefixes) is held where its navigation starts,
// with the entry list that the submission built, and handed to the screen, which posts it with
// the session fields itself or lets it go as it was. Every other form goes as the engine sends it,
// at once, and is told to the screen afterwards for its signing requests. The script
// also holds each navigation that its document starts itself to a ticket host, in its navigate
// event before the engine begins it, asks the screen for its ticket (the top frame over the web
// channel, TDocumentHolds; a sub-frame, which the channel does not reach, at an address of the
// client's own scheme that only this tab's script knows), and makes it again from what it
// carried then: the same address and kind of history entry, a link's referrer policy, a form's
// entry list, method and encoding. The top frame learns the ticket hosts from the screen (until
// it has, it asks for every navigation); a sub-frame has those of when its document began.
// Read once per process: every screen and tab shares it.
QString formScriptSource() {
    static const QString source = [] {
        initFormResource();
        return resourceText(":/qtwebchannel/qwebchannel.js") + QLatin1Char('\n') +
               resourceText(":/webdesk/formbridge.js");
    }();
    return source;
}

QString pageWorldSource() {
    static const QString source = [] {
        initFormResource();
        return resourceText(":/webdesk/pageworld.js");
    }();
    return source;
}

QString randomName() {
    QString name = QStringLiteral("webdesk-");
    for (int i = 0; i < 4; ++i)
        name += QString::number(QRandomGenerator::system()->generate(), 36);
    return name;
}

const QString formScriptName = QStringLiteral("webdeskForms");
const QString pageWorldName = QStringLiteral("webdeskPageWorld");

} // namespace

TBrowserPage::TBrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), tabNavigations(new TTabNavigations(this)),
      pageWorldAsked(randomName()) {
    // A load that ends without a document of its own (an error, a stop, an answer with no
    // content) ends its request too.
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            documentBegun(info.url());
    });
}

void TBrowserPage::setDocumentHolds(TDocumentHolds* holds) {
    connect(holds, &TDocumentHolds::madeAgain, tabNavigations, &TTabNavigations::madeAgain);
    connect(holds, &TDocumentHolds::notMade, tabNavigations, &TTabNavigations::notMade);
    connect(holds, &TDocumentHolds::documentBegun, this, [this](const QString& url) {
        tabNavigations->documentBegun();
        documentBegun(QUrl(url));
    });
}

void TBrowserPage::setFormScript(const QStringList& hosts) {
    for (const QString& name : {formScriptName, pageWorldName})
        for (const QWebEngineScript& old : scripts().find(name))
            scripts().remove(old);
    const QJsonObject frames{{QStringLiteral("address"), frameAsks.toString()},
                             {QStringLiteral("hosts"), QJsonArray::fromStringList(hosts)},
                             {QStringLiteral("pageWorld"), pageWorldAsked}};
    // In the page's world, before the page's own scripts: it takes what the page may change later.
    // Inserted first, so that it runs first and its navigate listener hears each navigation before
    // the form script's, which stops the navigations it holds.
    QWebEngineScript pageWorld;
    pageWorld.setName(pageWorldName);
    pageWorld.setSourceCode(pageWorldSource() + QStringLiteral("('") + pageWorldAsked +
                            QStringLiteral("');\n"));
    pageWorld.setInjectionPoint(QWebEngineScript::DocumentCreation);
    pageWorld.setWorldId(QWebEngineScript::MainWorld);
    pageWorld.setRunsOnSubFrames(true);
    scripts().insert(pageWorld);
    QWebEngineScript script;
    script.setName(formScriptName);
    script.setSourceCode(QStringLiteral("var webdeskFrames = ") +
                         QString::fromUtf8(QJsonDocument(frames).toJson(QJsonDocument::Compact)) +
                         QStringLiteral(";\n") + formScriptSource());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(true);
    scripts().insert(script);
}

TBrowserPage::~TBrowserPage() {
    tabNavigations->endAll();
}

void TBrowserPage::noteMainFrameRequest(const QUrl& url) {
    requestUnderWay = TNavigationRecord::bare(url);
}

void TBrowserPage::documentBegun(const QUrl& url) {
    if (requestUnderWay && *requestUnderWay == TNavigationRecord::bare(url))
        requestUnderWay.reset();
}

bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // A frame's request on its way into the client's scheme to wait for its ticket, or back out
    // of it to its own address: no server's redirect, and nothing carried yet.
    if (!isMainFrame && type == NavigationTypeRedirect && tabNavigations->ownRedirect(url))
        return true;
    // The engine names a navigation that a document starts while it is still loading a redirect
    // too. A server's redirect comes while the main frame's request is under way, before the
    // document it brings has begun; whatever the page did or said meanwhile, it is checked.
    if (isMainFrame && type == NavigationTypeRedirect && !requestUnderWay)
        type = NavigationTypeOther;
    // A new main-frame navigation is decided before its request leaves: what the main frame's
    // last request carried no longer counts.
    if (type != NavigationTypeRedirect && isMainFrame) {
        // The opener's navigation of a window it opened: no document of the window holds it for
        // its ticket, so the screen does, as its own load, when it carries no body. A form's is
        // the engine's to make: only the engine has its body.
        const bool opened = std::exchange(firstOfWindow, false);
        tabNavigations->requests().mainFrameNavigation();
        // What the screen decided goes with the navigation it was decided for, never with
        // another one to the same address: the screen's own load, or the document's own
        // navigation once the document said it is making it again.
        const bool screens = type == NavigationTypeTyped;
        const bool history = type == NavigationTypeBackForward;
        switch (tabNavigations->start(url, screens, history)) {
        case TTabNavigations::Start::refused:
            return false;
        case TTabNavigations::Start::undecided: {
            const bool screensLoad = opened && type != NavigationTypeFormSubmitted;
            bool hold = false;
            emit beforeMainFrameNavigation(url, screensLoad ? NavigationTypeTyped : type, hold);
            // Then it is watched as the screen's own load is: the engine leaves such a load
            // uncommitted now and then as well, and the window would stay blank without a word.
            if (screensLoad)
                tabNavigations->screensLoad(url, false);
            if (hold) {
                tabNavigations->endFrames();
                return false;
            }
            break;
        }
        case TTabNavigations::Start::decided:
            break;
        }
        // The navigation goes: the record decided for it (also just now, with a ticket that was
        // ready) waits for its request. The frames of the document it leaves send nothing they
        // held.
        tabNavigations->goes(url, screens, history);
    }
    if (type == NavigationTypeRedirect) {
        // Checked against what the request that is redirected carried, and nothing else.
        bool hop = true;
        std::vector<TRequestRecord> against;
        if (isMainFrame) {
            if (const auto own = tabNavigations->requests().mainFrame(); own && own->carries())
                against.push_back(*own);
        } else {
            against = tabNavigations->requests().forFrameRedirect(url, hop);
        }
        if (hop && !against.empty()) {
            bool refuse = false;
            emit beforeRedirect(url, isMainFrame, against, refuse);
            if (refuse)
                return false;
            tabNavigations->requests().hopLetGo(url, isMainFrame);
        }
    }
    emit beforeNavigate(url, isMainFrame);
    return true;
}
