#!/usr/bin/perl
# Writes a server list as another program would, with Spreadsheet::WriteExcel:
# a port stored as a number, column 0 holding a text, 0 or an unrelated
# number, a host with a trailing blank, Chinese texts, a row with an empty
# column 0 that ends the list, rows after it, and a second sheet.
# Usage: xls_writeexcel_fixture.pl OUT.xls
use strict;
use warnings;
use utf8;
use Spreadsheet::WriteExcel;

my $out = shift or die "usage: $0 OUT.xls\n";
my $book = Spreadsheet::WriteExcel->new($out) or die "cannot create $out: $!\n";
my $sheet = $book->add_worksheet('服务器列表');
my @titles = ('序号', '服务器', '端口号', '用户名', '密码');
$sheet->write_string(0, $_, $titles[$_]) for 0 .. $#titles;

# [cell, 'n' for a number cell or 's' for a text cell]
my @rows = (
    [[1, 'n'], ['db-a', 's'], [1433, 'n'], ['sa', 's'], ['p;w{1}', 's']],
    [['x', 's'], ['host-b ', 's'], ['1434', 's'], ['用户', 's'], ["密码 '\"", 's']],
    [[0, 'n'], ['服务器甲', 's']],
    [[7, 'n'], ['db-d', 's'], ['1435', 's'], ['u', 's'], ['p', 's']],
    [undef, ['orphan', 's'], ['1', 's'], ['u', 's'], ['p', 's']],
    [[6, 'n'], ['after-end', 's'], ['1', 's'], ['u', 's'], ['p', 's']],
);
for my $r (0 .. $#rows) {
    for my $c (0 .. $#{ $rows[$r] }) {
        my $cell = $rows[$r][$c] or next;
        my ($value, $kind) = @$cell;
        if ($kind eq 'n') {
            $sheet->write_number($r + 1, $c, $value);
        } else {
            $sheet->write_string($r + 1, $c, $value);
        }
    }
}

my $other = $book->add_worksheet('other');
$other->write_number(1, 0, 1);
$other->write_string(1, 1, 'second-sheet-host');
$book->close() or die "cannot write $out\n";
