// The currency total window: starts the currency totaller on a record of its
// own and shows the 100 totals every 500 ms, with a caption telling whether
// the totaller still runs; it closes without totals when the totaller could
// not connect.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "data/uGlobal.h"

class QGroupBox;
class QTableWidget;
class QTimer;

// A total as the window shows it: the units followed by the low part in 8
// digits when there are units, else the low part alone; a negative total
// shows as its exact signed value.
QString LargeMoneyText(const TLargeMoneyEntry& total);

class TfrmServerMoney : public QDialog {
    Q_OBJECT
public:
    explicit TfrmServerMoney(QWidget* owner);
    ~TfrmServerMoney() override;

    // Waits for a running worker, then starts the totaller on this window's
    // record.
    void CalculateServerMoney();
    // Frees the window once its totaller has finished: at once when the
    // window has already seen it finish, else at the tick that sees it.
    void ReleaseWhenFinished();
    // The driver's reason when the totaller could not open its connection;
    // the window then closed itself without showing totals.
    const std::optional<std::string>& ConnectFailure() const { return m_sConnectFailure; }

private slots:
    void tmrShowTimer();

private:
    void FormCreate();
    void InitGrid();
    // bShort: the totaller ended short, so the totals are partial.
    void finishTotals(bool bShort);
    // The totaller has finished: the window may be freed from now on.
    void totallerEnded();

    QGroupBox* grpMoney = nullptr;
    QTableWidget* gridMoney = nullptr;
    QTimer* tmrShow = nullptr;
    std::unique_ptr<TLargeMoneyRecord> m_MoneyTotal;  // written by the totaller
    QString m_sPoint;
    bool m_bComplete = false;
    bool m_bRelease = false;
    std::optional<std::string> m_sConnectFailure;
};

// The currency total window opened last; empty once it has been freed.
extern QPointer<TfrmServerMoney> frmServerMoney;
