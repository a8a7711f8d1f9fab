#pragma once

#include "ui_fabout.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

// The information page with the product text, its version line and an OK button that posts
// an event of code 0 to the parent.
class FAbout : public QWidget, public Ui::FAbout {
    Q_OBJECT
public:
    explicit FAbout(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~FAbout() override;

    virtual int refreshReaderLabel();
    virtual QPixmap loadPixmap(QString fileName);

public slots:
    virtual void PBOk_clicked();

protected slots:
    virtual void languageChange();
};
