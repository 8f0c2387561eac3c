/* The floor of "execute": posix_spawn of /bin/bash -c true and waitpid, nothing else.
 * Usage: spawn_floor <count>; prints the round trips' p50 and p99 in microseconds as JSON. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 200;
    double* us = calloc((size_t)count, sizeof *us);
    char* args[] = {"/bin/bash", "-c", "true", NULL};
    for (int i = 0; i < count; i++) {
        struct timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        pid_t pid;
        if (posix_spawn(&pid, args[0], NULL, NULL, args, environ) != 0) {
            perror("posix_spawn");
            return 1;
        }
        int status;
        waitpid(pid, &status, 0);
        clock_gettime(CLOCK_MONOTONIC, &b);
        us[i] = (double)(b.tv_sec - a.tv_sec) * 1e6 + (double)(b.tv_nsec - a.tv_nsec) / 1e3;
    }
    qsort(us, (size_t)count, sizeof *us, cmp);
    printf("{\"count\":%d,\"p50_us\":%.1f,\"p99_us\":%.1f}\n", count, us[count / 2],
           us[(size_t)((double)count * 0.99)]);
    return 0;
}
