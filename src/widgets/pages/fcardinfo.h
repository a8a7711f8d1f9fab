#pragma once

#include "ui_fcardinfo.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>

class ACryptoCard;

// The page that shows what the inserted card stores about its holder and its certificate, and
// whether the CA's signature over the certificate holds. It answers the main window only with
// the abort event pageAborted, delivered at once.
class FCardInfo : public QWidget, public Ui::FCardInfo {
    Q_OBJECT
public:
    explicit FCardInfo(QWidget* parent = nullptr, const char* name = nullptr,
                       Qt::WindowFlags fl = {});
    ~FCardInfo() override;

    virtual QPixmap loadPixmap(QString fileName);

    QString getReaderName() const { return readerName; }
    void getPXEvent(int& pxEvent, QString& message) const {
        pxEvent = lastEventCode;
        message = lastEventText;
    }

public slots:
    virtual void pb_abort_clicked();
    virtual void setPXEvent(int pxEvent, QString message);
    virtual void doInit(std::string pin, ACryptoCard* cardType);

protected slots:
    virtual void languageChange();

public:
    virtual void destroy();

private:
    void findReader();
    // The card steps of doInit; the error text is empty when every step went through.
    QString readCard(const std::string& pin);

    QString readerName;
    ACryptoCard* currentCard = nullptr;
    int lastEventCode = 0;
    QString lastEventText;
};
