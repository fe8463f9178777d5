#!/usr/bin/perl
# Prints every non-empty cell of the first sheet as read by
# Spreadsheet::ParseExcel, one line each: row, column, N and the number, or
# T and the text's UTF-8 in hex.
use strict;
use warnings;
use Encode qw(encode_utf8);
use Spreadsheet::ParseExcel;

my $parser = Spreadsheet::ParseExcel->new;
my $book = $parser->parse(shift) or die $parser->error(), "\n";
my $sheet = $book->worksheet(0);
my ($rowMin, $rowMax) = $sheet->row_range();
my ($colMin, $colMax) = $sheet->col_range();
for my $row ($rowMin .. $rowMax) {
    for my $col ($colMin .. $colMax) {
        my $cell = $sheet->get_cell($row, $col) or next;
        my $type = $cell->type();
        if ($type eq 'Numeric') {
            print "$row\t$col\tN\t", $cell->unformatted(), "\n";
        } elsif ($type eq 'Text') {
            print "$row\t$col\tT\t", unpack('H*', encode_utf8($cell->value())), "\n";
        } else {
            print "$row\t$col\t?\t", $cell->unformatted(), "\n";
        }
    }
}
