#pragma once

#include "ui_fsignit.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QPushButton;
class TPinEntry;
class TShownDocument;

// The page on which the user checks the data a signature request asks for and confirms it with
// the card PIN. It answers only with events posted to its parent: pageOk to sign (text: the
// title of the last setData), pageAborted, timeOut.
class FSignIt : public QWidget, public Ui::FSignIt {
    Q_OBJECT
public:
    explicit FSignIt(QWidget* parent = nullptr, const char* name = nullptr,
                     Qt::WindowFlags fl = {});
    ~FSignIt() override;

    virtual void init();
    virtual void destroy();
    virtual void shuffleNumberButtons();
    virtual void getLastResult(int& code, QString& text);
    virtual void setData(bool pinLengthKnown, int pinLength, QString data, QString title,
                         int timeoutSeconds);
    virtual void reset();
    // The PIN as a copy in a buffer of its own, for the caller to wipe.
    virtual void getData(QString& pin, QString& title);
    virtual int getRemainingTime();
    virtual void showRemainingTime(int seconds);
    virtual QPixmap loadPixmap(QString name);
    virtual void setLastResult(int code, QString text);
    virtual void setTitleText(QString title);
    virtual void setPin(QString pin);

    const QList<QPushButton*>& numberButtons() const;

public slots:
    virtual void NumberButtonClicked();
    virtual void Button_clear_clicked();
    virtual void controlProgress();
    virtual void languageChange();
    virtual void PBSignClicked();
    virtual void PBAbortClicked();
    virtual void le_pin_textChanged(const QString& text);

private:
    void showNextSlice();

    TPinEntry* entry = nullptr;
    // The rest of the document that setData has not yet put on the page.
    std::unique_ptr<TShownDocument> shown;
    QTimer filler;
    int lastResultCode = 0;
    QString lastResultText;
    QString captionPrefix;
    QString titleText;
};
