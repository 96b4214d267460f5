/* SPDX-License-Identifier: MIT */
/*
 * Times two commands in turn, A B A B ..., each run a fresh process with standard output on
 * /dev/null, and prints the median of the per-pair ratios B/A with the median time of each.
 * Run in turn, the two see the same machine: a drift of its speed while they run moves both
 * times of a pair alike, and leaves the ratio as it is.
 *
 * usage: pairs RUNS A [ARG...] -- B [ARG...]
 * prints: RATIO A_MICROSECONDS B_MICROSECONDS
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static double seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* The time that one run of the command takes, from its spawn to its end. */
static double run(char **command, const posix_spawn_file_actions_t *actions)
{
    double start = seconds();
    pid_t pid;
    int status;
    if (posix_spawnp(&pid, command[0], actions, NULL, command, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairs: %s failed\n", command[0]);
        exit(1);
    }
    return seconds() - start;
}

static int by_value(const void *left, const void *right)
{
    double a = *(const double *)left, b = *(const double *)right;
    return (a > b) - (a < b);
}

static double median(double *values, int count)
{
    qsort(values, (size_t)count, sizeof *values, by_value);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char **argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 0;
    int separator = 2;
    while (separator < argc && strcmp(argv[separator], "--") != 0)
        separator++;
    if (runs < 1 || separator == 2 || separator >= argc - 1) {
        fprintf(stderr, "usage: pairs RUNS A [ARG...] -- B [ARG...]\n");
        return 2;
    }
    argv[separator] = NULL;
    char **a = argv + 2, **b = argv + separator + 1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    double *times_a = malloc(sizeof(double) * (size_t)runs);
    double *times_b = malloc(sizeof(double) * (size_t)runs);
    double *ratios = malloc(sizeof(double) * (size_t)runs);
    if (!times_a || !times_b || !ratios) {
        fprintf(stderr, "pairs: out of memory\n");
        return 1;
    }
    for (int i = 0; i < runs / 10 + 1; i++) { /* warm the caches and the page cache */
        run(a, &actions);
        run(b, &actions);
    }
    for (int i = 0; i < runs; i++) {
        times_a[i] = run(a, &actions);
        times_b[i] = run(b, &actions);
        ratios[i] = times_b[i] / times_a[i];
    }
    printf("%.3f %.0f %.0f\n", median(ratios, runs), median(times_a, runs) * 1e6,
           median(times_b, runs) * 1e6);
    return 0;
}
