#pragma once

#include "ui_fpinchange.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <map>
#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;

// The page on which the user changes the card PIN: current PIN, new PIN and its repetition.
// It checks the entries itself and delivers pageOk (data available) and pageAborted to its
// parent at once, so the main window reads the PINs with getData while the click is handled.
class FPINChange : public QWidget, public Ui::FPINChange {
    Q_OBJECT
public:
    explicit FPINChange(QWidget* parent = nullptr, const char* name = nullptr,
                        Qt::WindowFlags fl = {});
    ~FPINChange() override;

    virtual void shuffleNumberButtons();
    virtual void prepare(bool pinLengthKnown, int pinLength, QString oldPin);
    virtual void reset();
    virtual void getLastResult(int& code, QString& text);
    virtual void getData(std::map<std::string, std::string>& data);
    virtual QPixmap loadPixmap(QString fileName);
    virtual void setPinLength(bool known, int length);
    virtual int getPinLength(bool& known, int& length);
    virtual void clearData();
    virtual void setLastResult(int code, QString text);
    virtual void setData(std::map<std::string, std::string> data);

    const QList<QPushButton*>& numberButtons() const { return numberButtonList; }

public slots:
    virtual void destroy();
    virtual void pb_ok_clicked();
    virtual void pb_abort_clicked();
    virtual void NumberButtonClicked();
    virtual void Button_clear_clicked();
    virtual void LineEdit_oldPIN_textChanged(const QString& text);
    virtual void LineEdit_newPIN1_textChanged(const QString& text);
    virtual void LineEdit_newPIN2_textChanged(const QString& text);
    virtual void LineEdit_oldPIN_lostFocus();
    virtual void LineEdit_newPIN1_lostFocus();
    virtual void LineEdit_newPIN2_lostFocus();
    virtual void rb_oldPIN_clicked();
    virtual void rb_newPIN1_clicked();
    virtual void rb_newPIN2_clicked();

protected slots:
    virtual void languageChange();

protected:
    // The toolkit has no focus-lost signal on a line edit any more; the page watches its fields.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void init();
    void checkRadioOfFocusedField();
    void sendToParent(int code);

    std::map<std::string, std::string> pinData;
    bool pinLengthKnown = false;
    int pinLength = 0;
    int lastResultCode = 0;
    QString lastResultText;
    QList<QPushButton*> numberButtonList;
};
