#!/usr/bin/perl
# Checks that every relative link of README.md and docs/*.md leads somewhere: the file (or
# directory) exists, and a "#section" names a heading of the target markdown file. Links with a
# scheme (https:, mailto:) and links inside code are not checked.
#
# usage: perl scripts/check-doc-links.pl [FILE.md ...]   (default: README.md docs/*.md)
# Prints "FILE:LINE: dead link TARGET (why)" for each dead link; exit status 1 when there is one.
use strict;
use warnings;
use utf8;
use open qw(:std :encoding(UTF-8));
use File::Basename qw(dirname);
use FindBin qw($Bin);

chdir "$Bin/.." or die "check-doc-links: cannot enter the top of the tree: $!\n";
my @files = @ARGV ? @ARGV : ('README.md', glob('docs/*.md'));

# The anchors GitHub gives a file's headings: lower case, punctuation dropped, blanks to hyphens,
# repeats numbered.
my %anchorCache;
sub Anchors {
    my ($file) = @_;
    return $anchorCache{$file} if $anchorCache{$file};
    my %anchors;
    my %seen;
    open(my $in, '<', $file) or return $anchorCache{$file} = {};
    my $fenced = 0;
    while (my $line = <$in>) {
        if ($line =~ /^\s*(```|~~~)/) { $fenced = !$fenced; next; }
        next if $fenced || $line !~ /^#{1,6}\s+(.*?)\s*#*\s*$/;
        my $slug = lc $1;
        $slug =~ s/[^\w\- ]//g;
        $slug =~ s/ /-/g;
        my $n = $seen{$slug}++;
        $anchors{$n ? "$slug-$n" : $slug} = 1;
    }
    return $anchorCache{$file} = \%anchors;
}

my $dead = 0;
for my $file (@files) {
    open(my $in, '<', $file) or die "check-doc-links: cannot read $file: $!\n";
    my $fenced = 0;
    while (my $line = <$in>) {
        if ($line =~ /^\s*(```|~~~)/) { $fenced = !$fenced; next; }
        my $lineNo = $.;
        next if $fenced;
        $line =~ s/`[^`]*`//g;    # inline code
        while ($line =~ /!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g) {
            my $target = $1;
            next if $target =~ /^[a-z][a-z0-9+.\-]*:/i;
            my ($path, $anchor) = split /#/, $target, 2;
            my $resolved = $path eq '' ? $file : (dirname($file) . '/' . $path);
            my $why;
            if (!-e $resolved) {
                $why = 'no such file';
            } elsif (defined $anchor && $anchor ne '' && $resolved =~ /\.md$/ && !Anchors($resolved)->{lc $anchor}) {
                $why = "no heading #$anchor in $resolved";
            }
            next unless $why;
            print "$file:$lineNo: dead link $target ($why)\n";
            $dead = 1;
        }
    }
    close $in;
}
exit $dead;
