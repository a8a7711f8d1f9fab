#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>

#include <string>

// The page-load progress bar in the main window's status bar. One instance per process, made
// by the main window and reached by the web screen through instance(), so that the web screen
// needs no pointer to the window.
class ProgressStatusBar : public QStatusBar {
public:
    // Later calls return the first instance and ignore their owner, as long as that owner
    // lives; once it is gone (its window closed) the next call makes a fresh instance.
    static ProgressStatusBar* create(QStatusBar* owner);
    static ProgressStatusBar* instance();

    void setProgress(int progress, int total);
    // The status line stays empty: the browser's status texts are not shown.
    void message(std::string text);
    void showOwner(bool show);

    QProgressBar* progressBar() const { return bar; }

private:
    explicit ProgressStatusBar(QStatusBar* owner);

    // The bar lives in the owner's status bar and goes with it.
    QPointer<QProgressBar> bar;
    QPointer<QStatusBar> owner;
    bool hadOwner;
};
