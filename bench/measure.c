/* Runs one contender several times the way a web server runs a CGI program (the request
 * body on standard input, the environment as given) and prints one line per round:
 *   <wall microseconds> <CPU microseconds, user and system> <peak memory KiB> <exit status>
 * Only the child is counted: it is started with posix_spawn and reaped with wait4.
 *
 * usage: measure ROUNDS BODY_FILE STDOUT_FILE PROGRAM [ARGS...]
 * The first round's standard output is kept in STDOUT_FILE; later rounds' goes to /dev/null.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long microseconds(const struct timeval* t) {
    return (long long)t->tv_sec * 1000000LL + t->tv_usec;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: measure ROUNDS BODY_FILE STDOUT_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    for (int round = 0; round < rounds; ++round) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, argv[2], O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, round == 0 ? argv[3] : "/dev/null",
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        struct timespec start, stop;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t child;
        if (posix_spawn(&child, argv[4], &actions, NULL, argv + 4, environ) != 0) {
            perror("measure: spawn");
            return 1;
        }
        int status = 0;
        struct rusage usage;
        if (wait4(child, &status, 0, &usage) != child) {
            perror("measure: wait4");
            return 1;
        }
        clock_gettime(CLOCK_MONOTONIC, &stop);
        posix_spawn_file_actions_destroy(&actions);
        long long wall =
            (stop.tv_sec - start.tv_sec) * 1000000LL + (stop.tv_nsec - start.tv_nsec) / 1000;
        long long cpu = microseconds(&usage.ru_utime) + microseconds(&usage.ru_stime);
        printf("%lld %lld %ld %d\n", wall, cpu, usage.ru_maxrss,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return 0;
}
