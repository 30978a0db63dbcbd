#!/usr/bin/perl
# Reads one delivered mail (standard input) with Perl's MIME-tools, as a receiver's scripts do,
# and prints what they would find, for tests/mail/read_as_receiver.py to compare with what was
# typed. Each value is given as the hexadecimal of its bytes once decoded, one a line:
#   Subject HEX
#   To|From|Reply-To COUNT ADDRESS-HEX NAME-HEX   (the first mailbox, "-" for an absent field)
#   Body HEX                                       (line ends as LF)
# The header is unfolded (MIME::Head), the mailboxes taken apart with Mail::Address (MailTools,
# which MIME::Head is built on), a name's encoded-words decoded with MIME::Words and a quoted
# name's quoted-pairs undone.
use strict;
use warnings;
use MIME::Parser;
use MIME::Words qw(decode_mimewords);
use Mail::Address;

sub hex_of { return unpack('H*', $_[0]); }

# The bytes that encoded-words and the text between them carry.
sub decoded { return join('', map { $_->[0] } decode_mimewords($_[0])); }

sub display_name {
    my ($phrase) = @_;
    if ($phrase =~ /^"(.*)"$/s) {
        (my $name = $1) =~ s/\\(.)/$1/gs;
        return $name;
    }
    return decoded($phrase);
}

my $parser = MIME::Parser->new;
$parser->output_to_core(1);
$parser->tmp_to_core(1);
binmode STDIN;
my $entity = $parser->parse(\*STDIN);
my $head = $entity->head;
$head->unfold;

my $subject = $head->get('Subject') // '';
chomp $subject;
print 'Subject ', hex_of(decoded($subject)), "\n";

for my $field ('To', 'From', 'Reply-To') {
    my $value = $head->get($field);
    if (!defined $value) {
        print "$field -\n";
        next;
    }
    chomp $value;
    my @mailboxes = Mail::Address->parse($value);
    my $first = $mailboxes[0];
    my $name = defined $first ? display_name($first->phrase // '') : '';
    my $address = defined $first ? $first->address : '';
    print "$field ", scalar(@mailboxes), ' ', hex_of($address), ' ', hex_of($name), "\n";
}

my $body = $entity->bodyhandle ? $entity->bodyhandle->as_string : '';
$body =~ s/\r\n/\n/g;
print 'Body ', hex_of($body), "\n";
