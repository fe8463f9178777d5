#!/usr/bin/python3
"""Prints every non-empty cell of the first sheet as read by xlrd, one line
each: row, column, N and the number, or T and the text's UTF-8 in hex."""
import sys

import xlrd

sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
for row in range(sheet.nrows):
    for col in range(sheet.ncols):
        cell = sheet.cell(row, col)
        if cell.ctype == xlrd.XL_CELL_NUMBER:
            print(f"{row}\t{col}\tN\t{cell.value!r}")
        elif cell.ctype == xlrd.XL_CELL_TEXT:
            print(f"{row}\t{col}\tT\t{cell.value.encode('utf-8').hex()}")
        elif cell.ctype != xlrd.XL_CELL_EMPTY:
            print(f"{row}\t{col}\t?\t{cell.value!r}")
