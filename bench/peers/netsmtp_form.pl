#!/usr/bin/perl
# The form mailer a Perl user would write: a CGI script on Perl's own Net::SMTP and Text::Wrap.
# It reads the same steering fields as formletter (SMTP, To, From, Subject, File, and the
# optional ToName and FromName), mails every other field as "name: value" wrapped at 74
# columns, and redirects the browser to File.
use strict;
use warnings;
use Net::SMTP;
use POSIX qw(strftime);
use Text::Wrap qw(wrap $columns $huge);

my %reserved = map { $_ => 1 } qw(SMTP To From Subject File ToName FromName);

binmode STDIN;
read(STDIN, my $body, $ENV{CONTENT_LENGTH} || 0);
my (@fields, %form);
for my $pair (split /&/, $body) {
    my ($name, $value) = map { my $s = $_ // ''; $s =~ tr/+/ /; $s =~ s/%([0-9A-Fa-f]{2})/chr hex $1/ge; $s }
        split /=/, $pair, 2;
    push @fields, [$name, $value];
    $form{$name} //= $value;
}

my $text = join '', map { "$_->[0]: $_->[1]\n\n" } grep { !$reserved{ $_->[0] } } @fields;
$columns = 75;
$huge    = 'overflow';
my $to   = $form{ToName}   ? "$form{ToName} <$form{To}>"     : $form{To};
my $from = $form{FromName} ? "$form{FromName} <$form{From}>" : $form{From};

my $smtp = Net::SMTP->new($form{SMTP}, Port => 25) or die "no SMTP server\n";
$smtp->mail($form{From}) && $smtp->to($form{To}) or die "refused\n";
$smtp->data();
$smtp->datasend("Date: " . strftime("%a, %d %b %Y %H:%M:%S %z", localtime) . "\n");
$smtp->datasend("To: $to\nFrom: $from\nSubject: $form{Subject}\n\n");
$smtp->datasend(wrap('', '', $text));
$smtp->dataend() or die "message refused\n";
$smtp->quit();

print "Location: $form{File}\n\n";
