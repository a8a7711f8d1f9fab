// Moves the installation's progress bar from 1 to 100 in random steps, rests and starts again,
// until stopped. Runs on the GUI thread from timers, so the dialog is only ever touched there.
#pragma once

#include <QObject>
#include <QTimer>

class QProgressDialog;

class TProgressAnimation : public QObject {
public:
    TProgressAnimation(QProgressDialog* dialog, int totalSteps);
    void start();
    void stop();

private:
    void step();

    QProgressDialog* dialog;
    int totalSteps;
    int next = 1;
    bool stopped = false;
    QTimer timer;
};
