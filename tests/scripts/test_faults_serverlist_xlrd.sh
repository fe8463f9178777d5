#!/usr/bin/env bash
# The server list file as another reader sees it: exactly one sheet holding
# the title row and one row per server, five columns and nothing else, and a
# password with separators, blanks and Chinese characters kept as typed.
# (The system Python: xlrd is a Debian package.)
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

password=' p;w}d=中文 '
"$KORVANE_BUILD_DIR/korvane-demo-config" "$work" 127.0.0.1 1433 sa "$password"

/usr/bin/python3 - "$work/DBConfig.xls" "$password" <<'PY'
import sys
import xlrd

book = xlrd.open_workbook(sys.argv[1])
assert book.nsheets == 1, book.nsheets
sheet = book.sheet_by_index(0)
assert (sheet.nrows, sheet.ncols) == (2, 5), (sheet.nrows, sheet.ncols)
assert sheet.row_values(0) == ["序号", "服务器", "端口号", "用户名", "密码"], sheet.row_values(0)
assert sheet.row_values(1) == [1.0, "127.0.0.1", "1433", "sa", sys.argv[2]], sheet.row_values(1)
PY
echo "test_faults_serverlist_xlrd: passed"
