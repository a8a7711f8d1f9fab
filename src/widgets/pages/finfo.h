#pragma once

#include "ui_finfo.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

// The page that tells the user what the client is doing while it works without asking anything.
class FInfo : public QWidget, public Ui::FInfo {
    Q_OBJECT
public:
    explicit FInfo(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~FInfo() override;

    virtual void init();
    virtual void destroy();
    virtual QPixmap loadPixmap(QString fileName);

public slots:
    virtual void doInit(QString title, QString infoText);

protected slots:
    virtual void languageChange();
};
