#pragma once

#include "ui_fconfig.h"

#include <QDomDocument>
#include <QPixmap>
#include <QString>
#include <QWidget>

// The settings page: the user chooses the card reader. The main window hands it the current
// configuration and, after pageOk, takes the chosen reader from getConfigDocument.
class FConfig : public QWidget, public Ui::FConfig {
    Q_OBJECT
public:
    explicit FConfig(QWidget* parent = nullptr, const char* name = nullptr,
                     Qt::WindowFlags fl = {});
    ~FConfig() override;

    virtual int fillReaderList(QDomDocument& config);
    virtual void getConfigDocument(QDomDocument& doc);
    virtual QPixmap loadPixmap(QString fileName);

    // The document accepting builds, with an empty reader name.
    static const QString configTemplate;

public slots:
    virtual void PBAbort_clicked();
    virtual void PBOk_clicked();

protected slots:
    virtual void languageChange();

private:
    QDomDocument configDocument;
};
