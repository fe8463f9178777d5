// The lists of the character detail window: skills, T variables, items and
// the hero, each read by the character's user id on the window's own query,
// and the T-variable filter buttons.
#include <QDateTime>
#include <QLineEdit>
#include <QLocale>
#include <QTabWidget>
#include <QTableWidget>
#include <array>
#include <optional>

#include "data/uDB.h"
#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/DbQuery.h"
#include "ui/Application.h"
#include "ui/GridCells.h"
#include "ui/MainfrmText.h"
#include "ui/PlayInfofrm.h"
#include "ui/SpinEdit.h"

namespace {

const std::array<const char*, 14> ItemAttrNames{
    "攻击", "魔防",     "防御",     "魔法",     "道术",     "幸运(诅咒)", "准确",
    "敏捷", "攻击速度", "魔法躲避", "毒物躲避", "体力恢复", "魔法恢复",   "中毒恢复"};

// Every statement of the window asks for all columns of one dbo table and
// ends in one blank.
std::string DetailSql(const std::string& sTable, const std::string& sCond) {
    return "select * from dbo." + sTable + " where " + sCond + " ";
}

// One attribute per non-zero byte, its amount the byte as a signed 8-bit
// number: {label:amount},{label:amount}...
QString AttrText(const std::optional<db::Bytes>& bytes, bool bNamed) {
    QString sText;
    if (!bytes) return sText;
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        const auto amount = static_cast<std::int8_t>((*bytes)[i]);
        if (amount == 0) continue;
        const QString sLabel = bNamed && i < ItemAttrNames.size()
                                   ? QString::fromUtf8(ItemAttrNames[i])
                                   : QString::number(i);
        if (!sText.isEmpty()) sText += ',';
        sText += '{' + sLabel + ':' + QString::number(amount) + '}';
    }
    return sText;
}

// The user's locale's short date and time, always with seconds.
QString DateTimeText(const db::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return QString::fromStdString(*text);
    const auto* stamp = std::get_if<db::DateTime>(&value);
    if (!stamp) return QString();
    const QDateTime dateTime(QDate(stamp->year, stamp->month, stamp->day),
                             QTime(stamp->hour, stamp->minute, stamp->second));
    const QLocale locale;
    QString sTimeFormat = locale.timeFormat(QLocale::ShortFormat);
    if (!sTimeFormat.contains('s')) sTimeFormat.replace("mm", "mm:ss");
    return locale.toString(dateTime.date(), QLocale::ShortFormat) + ' ' +
           locale.toString(dateTime.time(), sTimeFormat);
}

QString Text(const db::DbQuery& qry, const char* sField) {
    return QString::fromStdString(qry.asString(sField));
}

QString Number(const db::DbQuery& qry, const char* sField) {
    return QString::number(qry.asInt(sField));
}

// The lists were cut short by the connection itself, which the operator
// must not take for a character that holds nothing.
[[noreturn]] void ThrowConnectionLost() {
    throw db::DbError(
        WithReason(QStringLiteral("与数据库的连接中断，无法读取角色信息！"), g_conDB->lastError())
            .toStdString());
}

// TableExists, but a connection that failed while asking throws as above.
bool ListTableExists(const std::string& sTable) {
    const bool bExists = TableExists(sTable);
    if (LastFailureLostConnection()) ThrowConnectionLost();
    return bExists;
}

// Runs the statement on qry and writes one grid row per result row through
// writeRow; a result without rows, or a statement the server refused (a
// table the database lacks), leaves one empty row. When the shared
// connection cannot be (re)opened or fails under the statement, it throws
// and the grid keeps what it shows.
template <typename WriteRow>
void FillGrid(db::DbQuery& qry, const std::string& sSql, QTableWidget* grid, WriteRow writeRow) {
    if (!g_ServerList->ConnectToDB("", "")) ThrowConnectionLost();
    struct CloseAtExit {
        db::DbQuery& qry;
        ~CloseAtExit() { qry.close(); }
    } closeAtExit{qry};
    OpenQuery(qry, sSql);
    if (LastFailureLostConnection()) ThrowConnectionLost();
    int row = 0;
    for (; !qry.eof(); qry.next(), ++row) {
        grid->setRowCount(row + 1);
        writeRow(row);
    }
    if (row == 0) {
        grid->setRowCount(1);
        ClearRow(grid, 0);
    }
    WidenToContents(grid);
}

}  // namespace

void TfrmPlayInfo::ShowLists() {
    ShowMagicList("TBL_MAGIC", gridMagic);
    ShowTVarList(QString());
    ShowItemList("TBL_ITEM_BODY", gridBody);
    ShowItemList("TBL_ITEM_BAG", gridBag);
    ShowItemList("TBL_ITEM_STORAGE", gridStorage);
    ShowItemList("TBL_ITEM_PAIMAI", gridPaiMai);
    if (ListTableExists("TBL_HERO")) {
        // A character without a hero still shows the hero tabs.
        ShowHeroInfo();
        if (ListTableExists("TBL_HERO_MAGIC")) ShowMagicList("TBL_HERO_MAGIC", gridHMagic);
        if (ListTableExists("TBL_HERO_BODY")) ShowItemList("TBL_HERO_BODY", gridHBody);
        if (ListTableExists("TBL_HERO_BAG")) ShowItemList("TBL_HERO_BAG", gridHBag);
    } else {
        for (QWidget* tab : {tsHero, tsHeroBody, tsHeroBag})
            pgcMain->setTabVisible(pgcMain->indexOf(tab), false);
    }
}

void TfrmPlayInfo::ShowItemList(const std::string& sTable, QTableWidget* grid) {
    // The auction table spells its add-value column differently.
    const char* sAddValue = sTable == "TBL_ITEM_PAIMAI" ? "FLD_ADDVALUE" : "FLD_AddVale";
    db::DbQuery& qry = *qryTmp;
    FillGrid(qry, DetailSql(sTable, "FLD_USERID=" + QuotedStr(m_sUserID)), grid, [&](int row) {
        SetCell(grid, row, 0, Text(qry, "FLD_INDEX"));
        SetCell(grid, row, 1, Text(qry, "FLD_MAKEINDEX"));
        SetCell(grid, row, 2, Text(qry, "FLD_OVERLAP"));
        SetCell(grid, row, 3, Number(qry, "FLD_DURA") + '/' + Number(qry, "FLD_DURAMAX"));
        SetCell(grid, row, 4, AttrText(qry.asBytes("FLD_BTVALUE"), true));
        SetCell(grid, row, 5, AttrText(qry.asBytes(sAddValue), false));
    });
}

void TfrmPlayInfo::ShowMagicList(const std::string& sTable, QTableWidget* grid) {
    db::DbQuery& qry = *qryTmp;
    FillGrid(qry, DetailSql(sTable, "FLD_USERID=" + QuotedStr(m_sUserID)), grid, [&](int row) {
        SetCell(grid, row, 0, Number(qry, "FLD_MAGICID"));
        SetCell(grid, row, 1, Number(qry, "FLD_LEVEL"));
        SetCell(grid, row, 2, Number(qry, "FLD_CURTRAIN"));
    });
}

void TfrmPlayInfo::ShowTVarList(const QString& sKey) {
    std::string sCond = "FLD_USERID=" + QuotedStr(m_sUserID);
    // Pattern characters of the filter keep their LIKE meaning.
    if (!sKey.isEmpty())
        sCond += " and FLD_VAR_NAME like " + QuotedStr("%" + sKey.toStdString() + "%");
    db::DbQuery& qry = *qryTmp;
    FillGrid(qry, DetailSql("TBL_VAR", sCond), gridTVar, [&](int row) {
        SetCell(gridTVar, row, 0, Text(qry, "FLD_VAR_NAME"));
        SetCell(gridTVar, row, 1, Text(qry, "FLD_VAR_VALUE"));
        SetCell(gridTVar, row, 2, Text(qry, "FLD_TYPE"));
        SetCell(gridTVar, row, 3, DateTimeText(qry.asVariant("tUpdateTime")));
    });
}

bool TfrmPlayInfo::ShowHeroInfo() {
    db::DbQuery& qry = *qryTmp;
    struct CloseAtExit {
        db::DbQuery& qry;
        ~CloseAtExit() { qry.close(); }
    } closeAtExit{qry};
    // Found over the shared connection just before, so no reconnect here.
    OpenQuery(qry, DetailSql("TBL_HERO", "FLD_HEROMASTERUSERID=" + QuotedStr(m_sUserID)));
    if (LastFailureLostConnection()) ThrowConnectionLost();
    if (qry.eof()) {
        edtHName->setText("无");
        return false;
    }
    m_sHUserID = qry.asString("FLD_USERID");
    edtHName->setText(Text(qry, "FLD_CHARACTER"));
    edtHMUID->setText(Text(qry, "FLD_HEROMASTERUSERID"));
    edtHUserID->setText(QString::fromStdString(m_sHUserID));
    // The hero's job box keeps the number of a job it has no name for.
    edtHJob->setText(Text(qry, "FLD_JOB"));
    if (const char* job = JobName(qry.asInt("FLD_JOB"))) edtHJob->setText(job);
    edtHMap->setText(Text(qry, "FLD_MAPNAME"));
    edtHXY->setText(Text(qry, "FLD_CX") + ',' + Text(qry, "FLD_CY"));
    seHLevel->setValue(qry.asInt("FLD_LEVEL"));
    seHHP->setValue(qry.asInt("FLD_HP"));
    seHMP->setValue(qry.asInt("FLD_MP"));
    return true;
}

void TfrmPlayInfo::btnFindClick() {
    // The box keeps what the user typed.
    runFilter(TrimTyped(edtKey->text()));
}

void TfrmPlayInfo::btnResetClick() {
    edtKey->clear();
    runFilter(QString());
}

void TfrmPlayInfo::runFilter(const QString& sKey) {
    // Qt cannot pass a failure through its signal frames, so it is shown here
    // and the window stays open.
    try {
        ShowTVarList(sKey);
    } catch (const std::exception& error) {
        TApplication::ShowException(QString::fromUtf8(error.what()));
    }
}
