// The character detail window when its server fails while the lists are
// read: it closes the connection, refuses the next one, or falls silent at
// each list in turn; the T-variable filter on a silent server; and a
// database that lacks a table the window reads.
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "MainfrmFixture.h"
#include "PlayInfoTables.h"
#include "data/uDB.h"
#include "support/StatementAudit.h"
#include "ui/PlayInfofrm.h"

using namespace fixture;

namespace {

const QString kLost = QStringLiteral("与数据库的连接中断，无法读取角色信息！");

// The statements of the lists, in the order the window sends them: each
// list, and the probe for each hero table before its list.
const std::vector<std::string> kSteps = {
    "dbo.TBL_MAGIC ",           "dbo.TBL_VAR ",          "dbo.TBL_ITEM_BODY ",
    "dbo.TBL_ITEM_BAG ",        "dbo.TBL_ITEM_STORAGE ", "dbo.TBL_ITEM_PAIMAI ",
    "dbo.TBL_HERO')",           "dbo.TBL_HERO where",    "dbo.TBL_HERO_MAGIC')",
    "dbo.TBL_HERO_MAGIC where", "dbo.TBL_HERO_BODY')",   "dbo.TBL_HERO_BODY where",
    "dbo.TBL_HERO_BAG')",       "dbo.TBL_HERO_BAG where"};

bool Logged(const std::vector<std::string>& batches, const std::string& part) {
    return std::any_of(batches.begin(), batches.end(), [&](const std::string& batch) {
        return batch.find(part) != std::string::npos;
    });
}

// Kills the stand-in as soon as it has logged a statement holding the text,
// so that the next connection is refused; the window's thread is blocked
// meanwhile, so this watches from a thread of its own.
class KillWhenLogged {
public:
    KillWhenLogged(testsupport::Standin& standin, std::string part)
        : m_thread([this, &standin, part = std::move(part)] {
              while (!m_stop) {
                  if (Logged(standin.loggedBatches(), part)) {
                      standin.kill();
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~KillWhenLogged() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Ends the detail window as soon as it opens, noting that it did.
class DetailCloser {
public:
    DetailCloser() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* window = qobject_cast<TfrmPlayInfo*>(QApplication::activeModalWidget())) {
                opened = true;
                window->reject();
            }
        });
        m_timer.start();
    }
    bool opened = false;

private:
    QTimer m_timer;
};

}  // namespace

class TestPlayInfoFaults : public QObject {
    Q_OBJECT

    std::string m_dataDir;
    std::unique_ptr<TfrmMain> m_main;

    std::unique_ptr<testsupport::Standin> StandinWith(const QString& fault) {
        testsupport::StandinOptions options{m_dataDir};
        if (!fault.isEmpty()) options.faults = {fault.toStdString()};
        return std::make_unique<testsupport::Standin>(options);
    }

    static void VerifyLossTold(const QStringList& texts) {
        QCOMPARE(texts.size(), 1);
        QVERIFY2(ToldWithReason(texts.front(), kLost), qPrintable(texts.front()));
    }

private slots:
    void initTestCase() {
        m_dataDir = testsupport::makeTempDir();
        using namespace playinfotables;
        const std::string heroTables = kHeroTable + magicTable("TBL_HERO_MAGIC") +
                                       itemTable("TBL_HERO_BODY") + itemTable("TBL_HERO_BAG");
        // U0 holds a row in every list, two in the bag: the stand-in's
        // faults strike at a row.
        std::string rows =
            "insert into TBL_ITEM_BAG (FLD_USERID, FLD_INDEX) values ('U0', 8);\n"
            "insert into TBL_VAR (FLD_USERID, FLD_VAR_NAME) values ('U0', 'ab');\n"
            "insert into TBL_HERO (FLD_HEROMASTERUSERID, FLD_USERID) values ('U0', 'H0');\n";
        for (const char* table : {"TBL_MAGIC", "TBL_HERO_MAGIC"})
            rows += std::string("insert into ") + table + " (FLD_USERID) values ('U0');\n";
        for (const char* table : {"TBL_ITEM_BODY", "TBL_ITEM_STORAGE", "TBL_ITEM_PAIMAI",
                                  "TBL_HERO_BODY", "TBL_HERO_BAG"})
            rows += std::string("insert into ") + table +
                    " (FLD_USERID, FLD_INDEX) values ('U0', 1);\n";
        testsupport::createDatabase(m_dataDir, "Game", baseTables() + heroTables + rows);
        testsupport::createDatabase(m_dataDir, "NoPaiMai",
                                    baseTables() + heroTables + "drop table TBL_ITEM_PAIMAI;\n");
        m_main = std::make_unique<TfrmMain>();
        m_main->gridPlay->setRowCount(1);
        m_main->gridPlay->setItem(0, 3, new QTableWidgetItem("U0"));
    }

    void cleanupTestCase() {
        m_main->close();
        m_main.reset();
    }

    // kind: a stand-in --fault kind, or "refuse" (the server closes the
    // connection at the statement and is gone for the reconnect); an empty
    // step index for no fault.
    void doubleClick_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("step");
        for (int step = 0; step < static_cast<int>(kSteps.size()); ++step)
            QTest::addRow("closed at %s", kSteps[step].c_str()) << "Game"
                                                                << "close" << 0 << step;
        QTest::newRow("closed after the first bag row") << "Game"
                                                        << "close" << 1 << 3;
        QTest::newRow("gone at the storage list") << "Game"
                                                  << "refuse" << 0 << 4;
        QTest::newRow("silent at the bag list") << "Game"
                                                << "hang" << 0 << 3;
        QTest::newRow("silent at the hero probe") << "Game"
                                                  << "hang" << 0 << 6;
        QTest::newRow("no auction table") << "NoPaiMai" << QString() << 0 << -1;
    }
    void doubleClick() {
        QFETCH(QString, database);
        QFETCH(QString, kind);
        QFETCH(int, rows);
        QFETCH(int, step);
        const std::string statement = step >= 0 ? kSteps[step] : std::string();
        const QString fault = step < 0 ? QString()
                                       : QStringLiteral("%1:%2:%3")
                                             .arg(kind == "refuse" ? QStringLiteral("close") : kind)
                                             .arg(rows)
                                             .arg(QString::fromStdString(statement));
        const auto standin = StandinWith(fault);
        QVERIFY(
            OpenDB(standin->host(), standin->portText(), database.toStdString(), kUser, kPassword));
        standin->clearLog();

        MessageBoxAnswer answer;
        DetailCloser detail;
        QElapsedTimer waited;
        waited.start();
        {
            std::unique_ptr<KillWhenLogged> killer;
            if (kind == "refuse") killer = std::make_unique<KillWhenLogged>(*standin, statement);
            m_main->gridPlayDblClick();
        }
        qInfo("the double click returned after %lld ms: %s", waited.elapsed(),
              qPrintable(answer.texts.join('|')));

        const auto batches = standin->loggedBatches();
        QVERIFY(testsupport::NonReadingBatches(batches).empty());
        if (step < 0) {
            // A table the database lacks is no failure of the connection.
            QVERIFY2(answer.texts.isEmpty(), qPrintable(answer.texts.join('|')));
            QVERIFY(detail.opened);
            QVERIFY(Logged(batches, kSteps.back()));
            return;
        }
        VerifyLossTold(answer.texts);
        QVERIFY(!detail.opened);
        QVERIFY(Logged(batches, statement));
        // The lists after the failed one are not tried.
        for (std::size_t later = step + 1; later < kSteps.size(); ++later)
            QVERIFY2(!Logged(batches, kSteps[later]), kSteps[later].c_str());
        // One statement time-out, and at most one login time-out more.
        QVERIFY2(waited.elapsed() < 50000, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(m_main->isEnabled());
    }

    // A filter on a server that falls silent: told after the statement's
    // time-out, and each later click after the login time-out.
    void filterOnSilentServer() {
        const auto standin = StandinWith(QStringLiteral("hang:0:FLD_VAR_NAME like"));
        QVERIFY(OpenDB(standin->host(), standin->portText(), "Game", kUser, kPassword));
        TfrmPlayInfo window(m_main.get());
        QVERIFY(window.ViewPlayInfo("U0"));
        auto* grid = window.findChild<QTableWidget*>("gridTVar");
        window.findChild<QLineEdit*>("edtKey")->setText("a");
        for (int click = 1; click <= 2; ++click) {
            MessageBoxAnswer answer;
            QElapsedTimer waited;
            waited.start();
            QTest::mouseClick(window.findChild<QPushButton*>("btnFind"), Qt::LeftButton);
            qInfo("click %d was told after %lld ms", click, waited.elapsed());
            VerifyLossTold(answer.texts);
            // The rows before the filter stay.
            QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("ab"));
        }
    }
};

KORVANE_MAINFRM_TEST_MAIN(TestPlayInfoFaults)
#include "tst_playinfo_faults.moc"
