/* The benchmarks' limit: a CGI program that does the least any form mailer must do. Its
 * request body is a form already prepared for the wire, so it parses, wraps and checks
 * nothing; it reads the body, speaks the same lock-step SMTP dialogue as formletter with
 * 127.0.0.1 port 25, and writes the same redirect.
 *
 * The body (from `prepare` in bench/bench.py) is four CR LF lines, then the message data:
 *   HELO <host>            MAIL FROM: <from>       RCPT TO: <to>
 *   Location: <page>       <header lines, empty line, body, ".">
 *
 * usage: baseline [same-work]
 * With "same-work", or under a name that holds "same-work" (a web server passes no
 * arguments to a CGI program), it also does the work that every mail of formletter's costs beyond the
 * bytes: it asks for the host name (HELO and the Message-ID name it), makes the Date line in
 * local time and a Message-ID of the time, the process id and 64 random bits, and sends them
 * in place of the recorded Date and Message-ID lines, with the rest of the data in the same
 * one write.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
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

static void sendTwo(const char* first, size_t firstSize, const char* second, size_t secondSize) {
    struct iovec pieces[2] = {{(void*)first, firstSize}, {(void*)second, secondSize}};
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    ssize_t sent = sendmsg(server, &message, MSG_NOSIGNAL);
    if (sent < 0) {
        fail("send");
    }
    /* What a full socket left over goes the plain way. */
    size_t done = (size_t)sent;
    if (done < firstSize) {
        sendAll(first + done, firstSize - done);
        done = firstSize;
    }
    sendAll(second + (done - firstSize), secondSize - (done - firstSize));
}

/* "Date: Sun, 7 Mar 2004 09:05 +0100" CR LF and "Message-ID: <time.pid.random@host>" CR LF,
 * formletter's two lines of its own. */
static size_t ownLines(char* lines, size_t size, const char* host) {
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(NULL);
    struct tm local, utc;
    unsigned char bytes[8];
    unsigned long long random = 0;
    if (localtime_r(&now, &local) == NULL || gmtime_r(&now, &utc) == NULL ||
        getentropy(bytes, sizeof bytes) != 0) {
        fail("date");
    }
    for (size_t i = 0; i < sizeof bytes; ++i) {
        random = random << 8 | bytes[i];
    }
    long offset = local.tm_gmtoff / 60;
    int written = snprintf(lines, size,
                           "Date: %s, %d %s %04d %02d:%02d %c%02ld%02ld\r\n"
                           "Message-ID: <%lld.%ld.%016llx@%s>\r\n",
                           weekdays[local.tm_wday], local.tm_mday, months[local.tm_mon],
                           local.tm_year + 1900, local.tm_hour, local.tm_min,
                           offset < 0 ? '-' : '+', labs(offset) / 60, labs(offset) % 60,
                           (long long)now, (long)getpid(), random, host);
    if (written < 0 || (size_t)written >= size) {
        fail("date");
    }
    return (size_t)written;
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

int main(int argc, char** argv) {
    int sameWork = (argc > 1 && strcmp(argv[1], "same-work") == 0) ||
                   (argc > 0 && strstr(basename(argv[0]), "same-work") != NULL);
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
    char host[256];
    char heloLine[300];
    if (sameWork) {
        if (gethostname(host, sizeof host) != 0) {
            strcpy(host, "localhost");
        }
        heloLength = (size_t)snprintf(heloLine, sizeof heloLine, "HELO %s\r\n", host);
        helo = heloLine;
    }
    sendAll(helo, heloLength);
    expect("250");
    sendAll(mail, mailLength);
    expect("250");
    sendAll(rcpt, rcptLength);
    expect("250");
    sendAll("DATA\r\n", 6);
    expect("354");
    if (sameWork) {
        /* The recorded Date and Message-ID lines give way to this run's own. */
        size_t skipped;
        nextLine(&cursor, end, &skipped);
        nextLine(&cursor, end, &skipped);
        char lines[512];
        size_t linesLength = ownLines(lines, sizeof lines, host);
        sendTwo(lines, linesLength, cursor, (size_t)(end - cursor));
    } else {
        sendAll(cursor, (size_t)(end - cursor));
    }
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
