/* The benchmarks' limit: a CGI program that does the least any form mailer must do. Its
 * request body is a form already prepared for the wire, so it parses, wraps and checks
 * nothing; it reads the body, speaks the same lock-step SMTP dialogue as formletter with
 * 127.0.0.1 port 25, and writes the same redirect.
 *
 * The body (from `prepare` in bench/forms.py) is four CR LF lines, then the message data:
 *   HELO <host>            MAIL FROM: <from>       RCPT TO: <to>
 *   Location: <page>       <header lines, empty line, body, ".">
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int server;

static void fail(const char* what) {
    static const char page[] = "Content-Type:text/html\r\n\r\nbaseline failed\r\n";
    (void)what;
    if (write(1, page, sizeof page - 1) < 0) {
        _exit(1);
    }
    _exit(1);
}

static void sendAll(const char* data, size_t size) {
    while (size > 0) {
        ssize_t sent = send(server, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            fail("send");
        }
        data += sent;
        size -= (size_t)sent;
    }
}

/* Waits for one reply line that begins with the code; replies here are single lines. */
static void expect(const char* code) {
    char reply[512];
    size_t held = 0;
    for (;;) {
        ssize_t got = recv(server, reply + held, sizeof reply - 1 - held, 0);
        if (got <= 0) {
            fail("recv");
        }
        held += (size_t)got;
        if (memchr(reply, '\n', held) != NULL) {
            break;
        }
        if (held == sizeof reply - 1) {
            fail("reply too long");
        }
    }
    if (memcmp(reply, code, 3) != 0) {
        fail("reply code");
    }
}

/* The next CR LF line of the prepared body, its line end included. */
static const char* nextLine(const char** cursor, const char* end, size_t* length) {
    const char* start = *cursor;
    const char* lf = memchr(start, '\n', (size_t)(end - start));
    if (lf == NULL) {
        fail("prepared body");
    }
    *cursor = lf + 1;
    *length = (size_t)(*cursor - start);
    return start;
}

int main(void) {
    const char* lengthText = getenv("CONTENT_LENGTH");
    size_t length = lengthText != NULL ? strtoul(lengthText, NULL, 10) : 0;
    char* body = malloc(length + 1);
    size_t held = 0;
    while (body != NULL && held < length) {
        ssize_t got = read(0, body + held, length - held);
        if (got <= 0) {
            break;
        }
        held += (size_t)got;
    }
    if (body == NULL || held < length) {
        fail("read");
    }
    const char* cursor = body;
    const char* end = body + length;
    size_t heloLength, mailLength, rcptLength, locationLength;
    const char* helo = nextLine(&cursor, end, &heloLength);
    const char* mail = nextLine(&cursor, end, &mailLength);
    const char* rcpt = nextLine(&cursor, end, &rcptLength);
    const char* location = nextLine(&cursor, end, &locationLength);

    server = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(25);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || connect(server, (struct sockaddr*)&address, sizeof address) != 0) {
        fail("connect");
    }
    expect("220");
    sendAll(helo, heloLength);
    expect("250");
    sendAll(mail, mailLength);
    expect("250");
    sendAll(rcpt, rcptLength);
    expect("250");
    sendAll("DATA\r\n", 6);
    expect("354");
    sendAll(cursor, (size_t)(end - cursor));
    expect("250");
    sendAll("QUIT\r\n", 6);
    expect("221");
    close(server);

    /* The redirect: the Location line, then the empty line that ends the headers. */
    char* reply = malloc(locationLength + 2);
    if (reply == NULL) {
        fail("memory");
    }
    memcpy(reply, location, locationLength);
    memcpy(reply + locationLength, "\r\n", 2);
    if (write(1, reply, locationLength + 2) != (ssize_t)(locationLength + 2)) {
        fail("write");
    }
    return 0;
}
