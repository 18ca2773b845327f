/* The floor of the benchmarks: what a status display cannot do without. Every 100 ms it
 * reads the five kernel files the layouts show (/proc/stat, /proc/meminfo, /proc/loadavg,
 * /proc/uptime, /proc/net/dev), scans each for the numbers a layout shows, and formats an
 * 80-character screen with snprintf; nothing is drawn. Every daemon figure is a ratio to
 * this program measured in the same run.
 *   cc -O2 -o floor bench/floor.c && ./floor [SECONDS]   (default: until SIGTERM)
 * On exit it prints "passes N" on standard error. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stop;

static void on_term(int sig)
{
    (void)sig;
    stop = 1;
}

/* The number after the first occurrence of key at a line start (or 0). */
static double number_after(const char *text, const char *key)
{
    size_t n = strlen(key);
    for (const char *p = text; p && *p; p = strchr(p, '\n'), p = p ? p + 1 : NULL)
        if (strncmp(p, key, n) == 0)
            return strtod(p + n, NULL);
    return 0;
}

/* The sum of the n-th number on every line that contains key (net/dev columns). */
static double column_sum(const char *text, const char *key, int col)
{
    double sum = 0;
    for (const char *p = strstr(text, key); p; p = strstr(p + 1, key)) {
        const char *q = strchr(p, ':');
        if (!q)
            break;
        char *end = (char *)q + 1;
        double v = 0;
        for (int i = 0; i <= col; i++)
            v = strtod(end, &end);
        sum += v;
    }
    return sum;
}

int main(int argc, char **argv)
{
    static const char *files[5] = {"/proc/stat", "/proc/meminfo", "/proc/loadavg", "/proc/uptime", "/proc/net/dev"};
    static char buf[5][65536];
    int fd[5];
    double seconds = argc > 1 ? atof(argv[1]) : 0;
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    for (int i = 0; i < 5; i++)
        if ((fd[i] = open(files[i], O_RDONLY)) < 0) {
            perror(files[i]);
            return 1;
        }
    struct timespec next, start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    next = start;
    long passes = 0;
    double busy0 = 0, total0 = 0, rx0 = 0;
    char screen[4][21];
    while (!stop) {
        for (int i = 0; i < 5; i++) {
            ssize_t r = pread(fd[i], buf[i], sizeof buf[i] - 1, 0);
            buf[i][r > 0 ? r : 0] = '\0';
        }
        /* cpu user nice system idle iowait irq softirq */
        char *end = buf[0] + 4;
        double f[7], total = 0;
        for (int k = 0; k < 7; k++)
            total += f[k] = strtod(end, &end);
        double busy = total - f[3];
        double share = total > total0 ? 100 * (busy - busy0) / (total - total0) : 0;
        busy0 = busy;
        total0 = total;
        double mem = number_after(buf[1], "MemAvailable:");
        double load = strtod(buf[2], NULL);
        double up = strtod(buf[3], NULL);
        double rx = column_sum(buf[4], "eth0", 0);
        double rate = passes ? (rx - rx0) * 10 / 1024 : 0;
        rx0 = rx;
        time_t now = time(NULL);
        struct tm tm;
        localtime_r(&now, &tm);
        snprintf(screen[0], sizeof screen[0], "CPU%5.0f%% %-10.*s", share, (int)(share / 10), "##########");
        snprintf(screen[1], sizeof screen[1], "Mem%6.0fM Ld%6.2f", mem / 1024, load);
        snprintf(screen[2], sizeof screen[2], "Rx%7.1fk up %6.0f", rate, up / 60);
        snprintf(screen[3], sizeof screen[3], "%02d:%02d:%02d %11s", tm.tm_hour, tm.tm_min, tm.tm_sec, "");
        if (screen[0][0] != 'C')
            return 2; /* keeps the formatting from being optimised away */
        passes++;
        if (seconds > 0 && passes >= (long)(seconds * 10))
            break;
        next.tv_nsec += 100000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            next.tv_sec++;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) != 0 && !stop) {
        }
    }
    fprintf(stderr, "passes %ld\n", passes);
    return 0;
}
