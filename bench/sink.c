/* A fast SMTP sink for the benchmarks: it accepts every command with the reply a server
 * would give, swallows the message data until the end-of-data line, and keeps nothing.
 * One thread and epoll, so that many clients at once (wrk through a web server) never wait
 * on each other.
 *
 * usage: sink PORT [CAPTURE_FILE]
 * Prints "ready" once it listens; SIGTERM or SIGINT stops it. With CAPTURE_FILE, every byte
 * that clients send is appended to that file (to record one program's dialogue).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { MAX_CLIENTS = 4096, LINE_MAX_BYTES = 4096, READ_SIZE = 256 * 1024 };

struct client {
    int fd;
    int inData;
    /* How much of "\r\n.\r\n" the data seen so far ends with. */
    int endMatched;
    size_t lineLength;
    char line[LINE_MAX_BYTES];
};

static volatile sig_atomic_t stopping = 0;
static FILE* capture = NULL;

static void onSignal(int signal_number) {
    (void)signal_number;
    stopping = 1;
}

static void reply(struct client* c, const char* text) {
    size_t length = strlen(text);
    /* Replies are tiny and the client waits for each, so one send always takes it whole. */
    if (send(c->fd, text, length, MSG_NOSIGNAL) < 0) {
        c->inData = 0;
    }
}

/* Answers one command line; returns 0 when the client said QUIT. */
static int answer(struct client* c) {
    const char* l = c->line;
    if (strncasecmp(l, "DATA", 4) == 0) {
        reply(c, "354 End data with <CR><LF>.<CR><LF>\r\n");
        c->inData = 1;
        /* The empty line before the data counts as its first line end. */
        c->endMatched = 2;
        return 1;
    }
    if (strncasecmp(l, "QUIT", 4) == 0) {
        reply(c, "221 Bye\r\n");
        return 0;
    }
    if (strncasecmp(l, "HELO", 4) == 0 || strncasecmp(l, "EHLO", 4) == 0) {
        reply(c, "250 sink\r\n");
        return 1;
    }
    reply(c, "250 OK\r\n");
    return 1;
}

/* Feeds bytes to the dialogue; returns 0 when the connection is to be closed. */
static int feed(struct client* c, const char* data, size_t size) {
    static const char endOfData[] = "\r\n.\r\n";
    size_t i = 0;
    while (i < size) {
        if (c->inData) {
            /* Fast path: look for the whole end line at once; only a piece of it at the end
             * of this read is left to the byte-by-byte match below. */
            if (c->endMatched == 0) {
                const char* end = memmem(data + i, size - i, endOfData, 5);
                if (end != NULL) {
                    i = (size_t)(end - data) + 5;
                    c->inData = 0;
                    c->lineLength = 0;
                    reply(c, "250 OK queued\r\n");
                    continue;
                }
                i = size > i + 4 ? size - 4 : i;
            }
            char b = data[i++];
            if (b == endOfData[c->endMatched]) {
                if (++c->endMatched == 5) {
                    c->inData = 0;
                    c->lineLength = 0;
                    reply(c, "250 OK queued\r\n");
                }
            } else {
                c->endMatched = b == '\r' ? 1 : 0;
            }
            continue;
        }
        char b = data[i++];
        if (b == '\n') {
            c->line[c->lineLength] = '\0';
            c->lineLength = 0;
            if (!answer(c)) {
                return 0;
            }
        } else if (c->lineLength + 1 < LINE_MAX_BYTES) {
            c->line[c->lineLength++] = b;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: sink PORT [CAPTURE_FILE]\n");
        return 2;
    }
    if (argc == 3 && (capture = fopen(argv[2], "ab")) == NULL) {
        perror("sink: capture file");
        return 1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 1024) != 0) {
        perror("sink: listen");
        return 1;
    }
    int poller = epoll_create1(0);
    struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    printf("ready\n");
    fflush(stdout);

    static char buffer[READ_SIZE];
    struct epoll_event events[64];
    while (!stopping) {
        int ready = epoll_wait(poller, events, 64, 200);
        for (int e = 0; e < ready; ++e) {
            struct client* c = events[e].data.ptr;
            if (c == NULL) {
                int fd;
                while ((fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    struct client* fresh = calloc(1, sizeof *fresh);
                    fresh->fd = fd;
                    struct epoll_event watch = {.events = EPOLLIN, .data.ptr = fresh};
                    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &watch);
                    reply(fresh, "220 sink ESMTP\r\n");
                }
                continue;
            }
            int keep = 1;
            for (;;) {
                ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    if (capture != NULL) {
                        fwrite(buffer, 1, (size_t)got, capture);
                        fflush(capture);
                    }
                    keep = feed(c, buffer, (size_t)got);
                    if (!keep) {
                        break;
                    }
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                    break;
                }
                keep = 0;
                break;
            }
            if (!keep) {
                epoll_ctl(poller, EPOLL_CTL_DEL, c->fd, NULL);
                close(c->fd);
                free(c);
            }
        }
    }
    return 0;
}
