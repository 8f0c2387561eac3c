/* The changing state of the live-state benchmark: a watch command that prints the time of day in
 * nanoseconds (CLOCK_REALTIME) on a line of its own every <period-ms>, so the client that gets
 * the state can tell how long the change took to reach it. One process per button and no
 * process started per change, unlike a shell loop around `date` and `sleep`, so the server's
 * machine is disturbed as little as the change rate allows.
 * Usage: quindle_state_ticker <period-ms>
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    const long period_ms = argc > 1 ? atol(argv[1]) : 100;
    if (period_ms <= 0) {
        fprintf(stderr, "usage: quindle_state_ticker <period-ms>\n");
        return 2;
    }
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        /* Absolute deadlines: the rate does not drift by the time spent printing. */
        next.tv_nsec += period_ms * 1000000L;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec += 1;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (printf("%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec) < 0 ||
            fflush(stdout) != 0) {
            return 0; /* the server stopped reading: it stopped the state */
        }
    }
}
