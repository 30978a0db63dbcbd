#!/usr/bin/perl
# The form mailer a Perl user would pick: CGI::Application::Mailform, configured from the
# same steering fields as formletter. Every other field of the form is mailed.
use strict;
use warnings;
use CGI ();
use CGI::Application::Mailform;

# Mailform reads each field with param() in list context; the fields here are single.
$CGI::LIST_CONTEXT_WARN = 0;

my %reserved = map { $_ => 1 } qw(SMTP To From Subject File ToName FromName);

my $mf = CGI::Application::Mailform->new();
my $q  = $mf->query();
$mf->param('SMTP_HOST'             => scalar $q->param('SMTP'));
$mf->param('MAIL_TO'               => scalar $q->param('To'));
$mf->param('MAIL_FROM'             => scalar $q->param('From'));
$mf->param('SUBJECT'               => scalar $q->param('Subject'));
$mf->param('SUCCESS_REDIRECT_URL'  => scalar $q->param('File'));
$mf->param('HTMLFORM_REDIRECT_URL' => scalar $q->param('File'));
$mf->param('FORM_FIELDS'           => [ grep { !$reserved{$_} } $q->param() ]);
# The form posts straight to the mail step, with no run-mode field of its own.
$mf->start_mode('submitform');
$mf->run();
