<?php
// The form mailer a PHP user would write: PHPMailer over SMTP, run by php-cgi. It reads the
// same steering fields as formletter and mails every other field, wrapped at 74 columns.
use PHPMailer\PHPMailer\PHPMailer;

require 'libphp-phpmailer/autoload.php';

$reserved = ['SMTP', 'To', 'From', 'Subject', 'File', 'ToName', 'FromName'];
$body = '';
foreach ($_POST as $name => $value) {
    if (!in_array($name, $reserved, true)) {
        $body .= "$name: $value\n\n";
    }
}

$mail = new PHPMailer(true);
$mail->isSMTP();
$mail->Host = $_POST['SMTP'];
$mail->Port = 25;
$mail->SMTPAutoTLS = false;
$mail->setFrom($_POST['From'], $_POST['FromName'] ?? '');
$mail->addAddress($_POST['To'], $_POST['ToName'] ?? '');
$mail->Subject = $_POST['Subject'];
$mail->WordWrap = 74;
$mail->Body = $body;
$mail->send();

header('Location: ' . $_POST['File']);
