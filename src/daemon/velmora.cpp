// Entry point: the command line, start-up through the subsystem table, the main loop,
// shutdown and the restart on SIGHUP.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/notify.h"
#include "core/thread.h"
#include "daemon/drv.h"
#include "daemon/mainloop.h"
#include "daemon/subsystem.h"

static const char *release = "Velmora 0.10.1-RC2-796";
static const char *notice = "Live host information on HD44780 character LCDs. No warranty; use at your own risk.";

static char **MyArgv = nullptr;

static void usage()
{
    printf("%s\n", release);
    printf("%s\n", notice);
    printf("usage: velmora [-h]\n");
    printf("       velmora [-l]\n");
    printf("       velmora [-c key=value] [-i] [-f config-file] [-v] [-p pid-file]\n");
    printf("       velmora [-c key=value] [-F] [-f config-file] [-o output-file] [-q] [-v]\n");
}

static void free_argv()
{
    if (MyArgv == nullptr)
        return;
    for (char **p = MyArgv; *p; p++)
        free(*p);
    free(MyArgv);
    MyArgv = nullptr;
}

// Detaching changes to "/": a relative path given as an option is made absolute here, in
// the saved argument vector too, so that it names the same file after a restart.
static const char *absolute_arg(const char *arg, int argc, char **argv)
{
    if (arg[0] == '/')
        return arg;
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        message(0, "getcwd() failed: %s", strerror(errno));
        exit(1);
    }
    // the argument that holds it, perhaps after its option letter ("-fvelmora.conf")
    for (int i = 1; i < argc; i++) {
        size_t len = strlen(argv[i]);
        if (arg < argv[i] || arg > argv[i] + len)
            continue;
        size_t at = (size_t)(arg - argv[i]);
        std::string full = std::string(argv[i], at) + cwd + "/" + arg;
        char *copy = strdup(full.c_str());
        if (copy == nullptr) {
            fprintf(stderr, "%s: out of memory\n", argv[0]);
            exit(1);
        }
        free(MyArgv[i]);
        MyArgv[i] = copy;
        return copy + at;
    }
    return arg;  // a built-in default, never relative
}

int main(int argc, char *argv[])
{
    // a restart arrives with the stop and restart signals blocked: one of a burst must not end it
    mainloop_signals_after_restart();

    // a private copy for execv on restart
    MyArgv = (char **)calloc(argc + 1, sizeof(char *));
    if (MyArgv == nullptr) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        exit(1);
    }
    for (int i = 0; i < argc; i++) {
        MyArgv[i] = strdup(argv[i]);
        if (MyArgv[i] == nullptr) {
            fprintf(stderr, "%s: out of memory\n", argv[0]);
            exit(1);
        }
    }
    MyArgv[argc] = nullptr;

    thread_argc = argc;
    thread_argv = argv;

    running_foreground = 0;
    running_background = 0;

    // the long forms users try first; everything else is the short option letters
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "c:Ff:hilo:qvp:", long_options, nullptr)) != EOF) {
        switch (c) {
        case 'c':
            if (cfg_cmd(optarg) < 0) {
                fprintf(stderr, "%s: illegal argument -c '%s'\n", argv[0], optarg);
                exit(2);
            }
            break;
        case 'F':
            running_foreground++;
            break;
        case 'f':
            startup.cfg = optarg;
            break;
        case 'h':
            usage();
            exit(0);
        case 'V':
            printf("%s\n", release);
            printf("%s\n", notice);
            exit(0);
        case 'i':
            startup.interactive++;
            break;
        case 'l':
            printf("%s\n", release);
            printf("%s\n", notice);
            drv_list();
            exit(0);
        case 'o':
            output = optarg;
            break;
        case 'p':
            startup.pidfile = optarg;
            break;
        case 'q':
            startup.quiet++;
            break;
        case 'v':
            verbose_level++;
            break;
        default:
            // getopt has named the option
            fprintf(stderr, "try 'velmora -h'\n");
            exit(2);
        }
    }

    if (optind < argc) {
        fprintf(stderr, "%s: illegal option %s\n", argv[0], argv[optind]);
        fprintf(stderr, "try 'velmora -h'\n");
        exit(2);
    }

    if (startup.interactive)
        running_foreground = 1;

    if (!running_foreground) {
        startup.cfg = absolute_arg(startup.cfg, argc, argv);
        startup.pidfile = absolute_arg(startup.pidfile, argc, argv);
    }

    message(1, "Version 0.10.1-RC2-796 starting");
    if (!running_foreground && (MyArgv[0] == nullptr || MyArgv[0][0] != '/'))
        message(1, "invoked without full path; restart may not work!");

    subsystem_start("detach");
    if (startup.interactive >= 2) {
        interactive_mode(stdin, stdout);
        // no worker or segment of a plugin may outlive the evaluator
        subsystem_stop();
        free_argv();
        exit(0);
    }

    subsystem_start("timer class");
    if (startup.interactive) {
        interactive_mode(stdin, stdout);
        subsystem_stop();
        free_argv();
        exit(0);
    }

    // the LCDproc protocol server, when configured, runs inside the main loop
    subsystem_start("server");

    message(2, "velmora: starting main loop");
    mainloop_signals();

    int sig = mainloop_run();

    notify_shutdown(sig == SIGHUP);
    subsystem_stop();

    if (sig == SIGHUP) {
        message(2, "velmora: restarting...");
        long max = sysconf(_SC_OPEN_MAX);
        for (long fd = max; fd > 2; fd--) {
            int flags = fcntl((int)fd, F_GETFD);
            if (flags != -1)
                fcntl((int)fd, F_SETFD, flags | FD_CLOEXEC);
        }
        mainloop_block_signals();
        execv(MyArgv[0], MyArgv);
        message(0, "execv() failed: %s", strerror(errno));
        exit(1);
    }

    free_argv();
    exit(0);
}
