/* The floor of the network figures: a TCP echo server doing nothing but returning bytes.
 * One epoll loop per processor core, each on its own SO_REUSEPORT listening socket, the same
 * thread layout as Quindle's server. Usage: tcp_echo <port>; prints "listening on port N". */
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static int port;

static int listener(void) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 1024) != 0) {
        perror("tcp_echo: bind/listen");
        exit(1);
    }
    return fd;
}

static void* loop(void* arg) {
    int lfd = (int)(long)arg;
    int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = lfd};
    epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
    struct epoll_event events[256];
    static __thread char buf[1 << 16];
    for (;;) {
        int n = epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; i++) {
            int fd = events[i].data.fd;
            if (fd == lfd) {
                int c;
                while ((c = accept4(lfd, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    struct epoll_event cev = {.events = EPOLLIN, .data.fd = c};
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
                continue;
            }
            for (;;) {
                ssize_t r = read(fd, buf, sizeof buf);
                if (r > 0) {
                    /* Blocking-style completion of the write is fine: replies are small. */
                    ssize_t off = 0;
                    while (off < r) {
                        ssize_t w = write(fd, buf + off, (size_t)(r - off));
                        if (w < 0 && errno != EAGAIN && errno != EINTR) break;
                        if (w > 0) off += w;
                    }
                    continue;
                }
                if (r == 0 || (errno != EAGAIN && errno != EINTR)) close(fd);
                break;
            }
        }
    }
    return NULL;
}

int main(int argc, char** argv) {
    port = argc > 1 ? atoi(argv[1]) : 0;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1) cores = 1;
    int first = listener();
    if (port == 0) {
        struct sockaddr_in addr;
        socklen_t len = sizeof addr;
        getsockname(first, (struct sockaddr*)&addr, &len);
        port = ntohs(addr.sin_port);
    }
    printf("listening on port %d\n", port);
    fflush(stdout);
    for (long i = 1; i < cores; i++) {
        pthread_t t;
        pthread_create(&t, NULL, loop, (void*)(long)listener());
    }
    loop((void*)(long)first);
    return 0;
}
