// The main window's search by name, user id or item, the reset, the currency
// ranking, and copying a grid cell to the clipboard.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>

#include "data/uDB.h"
#include "ui/Mainfrm.h"
#include "ui/MainfrmText.h"
#include "ui/SpinEdit.h"

namespace {

constexpr int kNameColumn = 1;
constexpr int kUserIDColumn = 3;

// The page loader's condition for a name part or an exact user id. The text
// stays a LIKE pattern: its wildcards keep their meaning.
std::string NameOrUserIDCondition(const std::string& sText) {
    std::string sPattern;
    for (const char c : sText) {
        sPattern += c;
        if (c == '\'') sPattern += '\'';
    }
    return "FLD_CHARACTER like '%" + sPattern + "%' " + "or FLD_USERID=" + QuotedStr(sText) + " ";
}

// The item ranker puts the index into its statement unquoted.
bool IsWholeNumber(const QString& sText) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    return pattern.match(sText).hasMatch();
}

}  // namespace

void TfrmMain::actFindPlayExecute() {
    sePage->setValue(1);
    m_iCurPage = 1;
    ClearPlayGrid();
    const QString sText = TrimTyped(edtPlay->text());
    if (sText.isEmpty()) return;
    if (cbbKeyType->currentIndex() == 0) {
        ShowMoneyRank(std::string(), std::string(), NameOrUserIDCondition(sText.toStdString()), -2);
        return;
    }
    if (!IsWholeNumber(sText)) {
        ShowStatus(QStringLiteral("物品Index必须是整数！"));
        return;
    }
    ShowItemRank(std::string(), std::string(), sText.toStdString());
}

void TfrmMain::actResetFindExecute() {
    edtPlay->clear();
    ClearPlayGrid();
    ShowMoneyRank(std::string(), std::string(), std::string(), -2);
}

void TfrmMain::actSvrMoneyRankExecute() {
    sePage->setValue(1);
    m_iCurPage = 1;
    ClearPlayGrid();
    ShowMoneyRank(std::string(), std::string(), std::string(), seMoneyType->value() - 1);
}

QString TfrmMain::SelectedCell(int column) const {
    const QList<QTableWidgetSelectionRange> ranges = gridPlay->selectedRanges();
    int row = 0;
    if (!ranges.isEmpty()) {
        row = ranges.first().topRow();
        for (const QTableWidgetSelectionRange& range : ranges) row = std::min(row, range.topRow());
    }
    const QTableWidgetItem* item = gridPlay->item(row, column);
    return item ? item->text() : QString();
}

QString TfrmMain::SelectedUserID() const { return SelectedCell(kUserIDColumn); }

void TfrmMain::CopySelectedCell(int column) {
    QGuiApplication::clipboard()->setText(SelectedCell(column));
}

void TfrmMain::actCopyNameExecute() { CopySelectedCell(kNameColumn); }

void TfrmMain::actCopyUserIDExecute() { CopySelectedCell(kUserIDColumn); }
