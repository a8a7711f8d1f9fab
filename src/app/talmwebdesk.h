#pragma once

#include "fwebdesk.h"
#include "tcryptocardmanager.h"
#include "tpxerror.h"

#include <string>
#include <vector>

// The window as the launcher starts it: it keeps the launcher's arguments until the start step
// runs, chooses the reader, and opens and closes the card object through its card manager.
class TALMWebDesk : public FWebDesk, public virtual TPXError {
    Q_OBJECT

public:
    // startPage: the launcher's start page, which the first tab opens at as soon as the web
    // screen is there (setStartPageArgument may name another one before the start step).
    explicit TALMWebDesk(QWidget* parent = nullptr, const char* name = nullptr,
                         Qt::WindowFlags fl = {}, const QString& startPage = QString());
    ~TALMWebDesk() override;

    void setLaunchArgument(std::string argument);
    void setPortalServerArgument(std::string host, int port);
    void setStartPageArgument(QString url);

    // host:port split at the first colon; without a colon host and port both take the whole
    // text. A port that is not a decimal number is 0.
    static void splitPortalAddress(const QString& text, std::string& host, int& port);

    void doInit() override;
    int openCard(int* identified, QString& errorText) override;
    int closeCard() override;

protected:
    // The readers the start step chooses from, in the reader layer's order.
    virtual std::vector<std::string> readerNames();

private:
    TCryptoCardManager cardManager;
    std::string portalServerHost;
    int portalServerPort = 0;
    QString startPageArgument;
    std::string launchArgument;
};
