// The progress pop-up of the database listing: a borderless box that stays
// on top of the main window and shows one line of text.
#pragma once

#include <QWidget>

class QLabel;

class TfrmLoading : public QWidget {
    Q_OBJECT

public:
    // Created hidden, as a window of its own that stays with its owner, the
    // main window, which releases it.
    explicit TfrmLoading(QWidget* owner);

    // Sets the line, then shows the pop-up centred on its owner (or brings an
    // open one to the front).
    void ShowInfo(const QString& sInfo);

    QLabel* lbl1;

private:
    QWidget* m_owner;
};
