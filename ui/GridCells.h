// Helpers that make a QTableWidget behave like the program's string grids:
// one title row (the header), fixed row height, range selection, cells that
// show text and take no input, and a row count set as the grid is filled.
#pragma once

#include <QString>
#include <utility>
#include <vector>

class QTableWidget;

struct TGridColumn {
    QString sTitle;
    int iWidth;
};

// Titles and widths of the columns and the number of body rows (below the
// titles). The first iFixedCols columns look and act like title cells.
void SetupGrid(QTableWidget* grid, const std::vector<TGridColumn>& columns, int iBodyRows,
               int iFixedCols = 0);
// Widens every column whose title or text does not fit; the widths given to
// SetupGrid are the least a column gets, as the CJK font and long item
// attributes need more room than they allow for. Never narrows a column.
void WidenToContents(QTableWidget* grid);
// Body rows are counted from 0, the first row under the titles.
void SetCell(QTableWidget* grid, int iRow, int iCol, const QString& sText);
QString CellText(const QTableWidget* grid, int iRow, int iCol);
void ClearRow(QTableWidget* grid, int iRow);
