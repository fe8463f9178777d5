// String-grid behaviour for QTableWidget (see GridCells.h).
#include "ui/GridCells.h"

#include <QHeaderView>
#include <QPalette>
#include <QTableWidget>
#include <algorithm>

namespace {

// Body rows are 16 pixels high, and the title row gets 2 more, so it is 18.
constexpr int kRowHeight = 16;
// SetupGrid stores the fixed-column count on the widget under this property name, and SetCell
// reads it back.
constexpr const char* kFixedColsProperty = "fixedCols";

// A grid without the property reads as 0, so a grid not set up by SetupGrid has no fixed columns.
int fixedCols(const QTableWidget* grid) { return grid->property(kFixedColsProperty).toInt(); }

}  // namespace

// Columns are counted before their widths are set, because setColumnWidth on a column that does
// not yet exist has no effect.
void SetupGrid(QTableWidget* grid, const std::vector<TGridColumn>& columns, int iBodyRows,
               int iFixedCols) {
    grid->setColumnCount(static_cast<int>(columns.size()));
    grid->setRowCount(iBodyRows);
    grid->setProperty(kFixedColsProperty, iFixedCols);
    QStringList titles;
    for (const TGridColumn& column : columns) titles << column.sTitle;
    grid->setHorizontalHeaderLabels(titles);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        grid->setColumnWidth(i, columns[static_cast<std::size_t>(i)].iWidth);
    grid->horizontalHeader()->setMinimumSectionSize(8);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->horizontalHeader()->setFixedHeight(kRowHeight + 2);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setMinimumSectionSize(kRowHeight);
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setWordWrap(false);
    // Right after set-up there are no items yet, so only the titles can widen a column here.
    WidenToContents(grid);
}

void WidenToContents(QTableWidget* grid) {
    const QAbstractItemView* view = grid;  // where the size hint is public
    for (int col = 0; col < grid->columnCount(); ++col) {
        // Worked example: a column set to 40 whose title needs 52 and whose cells need 30 becomes
        // 52. One whose title needs 35 and whose cells need 30 stays at 40.
        const int needed =
            std::max(view->sizeHintForColumn(col), grid->horizontalHeader()->sectionSizeHint(col));
        if (needed > grid->columnWidth(col)) grid->setColumnWidth(col, needed);
    }
}

void SetCell(QTableWidget* grid, int iRow, int iCol, const QString& sText) {
    // An existing item keeps the flags and background it was made with; only its text changes.
    if (QTableWidgetItem* item = grid->item(iRow, iCol)) {
        item->setText(sText);
        return;
    }
    auto* item = new QTableWidgetItem(sText);
    // New cells in the fixed columns are enabled but not selectable, and they are painted with the
    // button colour.
    if (iCol < fixedCols(grid)) {
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(grid->palette().brush(QPalette::Button));
    }
    grid->setItem(iRow, iCol, item);  // the grid takes ownership
}

QString CellText(const QTableWidget* grid, int iRow, int iCol) {
    const QTableWidgetItem* item = grid->item(iRow, iCol);
    // A cell that has no item reads as an empty string, just like a cleared cell.
    return item ? item->text() : QString();
}

void ClearRow(QTableWidget* grid, int iRow) {
    // Empty text is written into every column, so items are kept, or created where missing, rather
    // than removed.
    for (int col = 0; col < grid->columnCount(); ++col) SetCell(grid, iRow, col, QString());
}
