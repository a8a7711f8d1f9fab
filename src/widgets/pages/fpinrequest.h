#pragma once

#include "ui_fpinrequest.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <map>
#include <string>

class QPushButton;
class TPinEntry;

// The page on which the user enters the card PIN for the logon. It answers the main window
// only with events posted to its parent: pageOk, pageAborted, timeOut.
class FPINRequest : public QWidget, public Ui::FPINRequest {
    Q_OBJECT
public:
    explicit FPINRequest(QWidget* parent = nullptr, const char* name = nullptr,
                         Qt::WindowFlags fl = {});
    ~FPINRequest() override;

    virtual void init();
    virtual void destroy();
    virtual void shuffleNumberButtons();
    virtual void getLastResult(int& code, QString& text);
    virtual void setData(bool pinLengthKnown, int pinLength, QString caption, QString description,
                         int timeoutSeconds);
    virtual void reset();
    virtual void setPin(QString pin);
    // A copy of the PIN in a buffer of its own, for the caller to wipe.
    virtual QString getPin();
    virtual void getData(std::map<std::string, std::string>& data);
    virtual void getPin(std::string& pin);
    virtual int getRemainingTime();
    virtual void showRemainingTime(int seconds);
    virtual QPixmap loadPixmap(QString name);
    virtual void setLastResult(int code, QString text);
    virtual void getPinLength(bool& known, int& length);
    virtual void setPinLength(bool known, int length);
    // Drops the held PIN, overwriting it, and empties the field: the session it was for ended.
    void wipePin();

    // The pad's buttons at list index 0 to 9 (Button_P1 to Button_P10).
    const QList<QPushButton*>& numberButtons() const;

public slots:
    virtual void NumberButtonClicked();
    virtual void Button_clear_clicked();
    virtual void controlProgress();
    virtual void languageChange();
    virtual void pb_ok_clicked();
    virtual void pb_abort_clicked();
    virtual void le_pin_textChanged(const QString& text);

private:
    TPinEntry* entry = nullptr;
    int lastResultCode = 0;
    QString lastResultText;
};
