// Entry point: the command line, start-up in its fixed order, the main loop,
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
#include "core/pid.h"
#include "core/qprintf.h"
#include "core/thread.h"
#include "daemon/drv.h"
#include "daemon/mainloop.h"
#include "plugins/plugin.h"
#include "widgets/layout.h"
#include "widgets/widget_timer.h"

static const char *release = "Velmora 0.10.1-RC2-796";
static const char *notice = "Live host information on HD44780 character LCDs. No warranty; use at your own risk.";

static char **my_argv = nullptr;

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
    if (my_argv == nullptr)
        return;
    for (char **p = my_argv; *p; p++)
        free(*p);
    free(my_argv);
    my_argv = nullptr;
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
        free(my_argv[i]);
        my_argv[i] = copy;
        return copy + at;
    }
    return arg;  // a built-in default, never relative
}

int main(int argc, char *argv[])
{
    const char *cfg = "/etc/velmora.conf";
    const char *pidfile = "/var/run/velmora.pid";
    int interactive = 0;
    int quiet = 0;
    char section[32];

    // a restart arrives with the stop and restart signals blocked: one of a burst must not end it
    mainloop_signals_after_restart();

    // a private copy for execv on restart
    my_argv = (char **)calloc(argc + 1, sizeof(char *));
    if (my_argv == nullptr) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        exit(1);
    }
    for (int i = 0; i < argc; i++) {
        my_argv[i] = strdup(argv[i]);
        if (my_argv[i] == nullptr) {
            fprintf(stderr, "%s: out of memory\n", argv[0]);
            exit(1);
        }
    }
    my_argv[argc] = nullptr;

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
            cfg = optarg;
            break;
        case 'h':
            usage();
            exit(0);
        case 'V':
            printf("%s\n", release);
            printf("%s\n", notice);
            exit(0);
        case 'i':
            interactive++;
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
            pidfile = optarg;
            break;
        case 'q':
            quiet++;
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

    if (interactive)
        running_foreground = 1;

    if (!running_foreground) {
        cfg = absolute_arg(cfg, argc, argv);
        pidfile = absolute_arg(pidfile, argc, argv);
    }

    message(1, "Version 0.10.1-RC2-796 starting");
    if (!running_foreground && (my_argv[0] == nullptr || my_argv[0][0] != '/'))
        message(1, "invoked without full path; restart may not work!");

    if (cfg_init(cfg) == -1)
        exit(1);

    if (plugin_init() == -1)
        exit(1);

    char *display = cfg_get(nullptr, "Display", nullptr);
    if (display == nullptr || *display == '\0') {
        message(0, "missing 'Display' entry in %s!", cfg_source());
        cfg_explain_empty(nullptr, "Display");
        mainloop_abort();
    }
    qprintf(section, sizeof(section), "Display:%s", display);
    free(display);

    char *driver = cfg_get(section, "Driver", nullptr);
    if (driver == nullptr || *driver == '\0') {
        message(0, "missing '%s.Driver' entry in %s!", section, cfg_source());
        cfg_explain_empty(section, "Driver");
        mainloop_abort();
    }

    if (!running_foreground)
        daemonize(pidfile);

    if (interactive >= 2) {
        interactive_mode(stdin, stdout);
        free(driver);
        cfg_exit();
        // no worker or segment of a plugin may outlive the evaluator
        plugin_exit();
        free_argv();
        exit(0);
    }

    if (quiet == 0)
        cfg_number(nullptr, "Quiet", 0, 0, 1, &quiet);

    // A stop during the driver's start-up waits is kept for the main loop, which then
    // ends at once: the display never stops mid-transfer and always gets its farewell.
    if (!interactive)
        mainloop_signals();

    message(2, "velmora: initializing driver %s", driver);
    if (drv_init(section, driver, quiet) == -1) {
        if (running_background)
            pid_exit(pidfile);
        mainloop_abort();
    }
    free(driver);

    widget_timer_register();

    if (interactive) {
        interactive_mode(stdin, stdout);
        mainloop_shutdown(quiet, pidfile);
        free_argv();
        exit(0);
    }

    char *layout = cfg_get(nullptr, "Layout", nullptr);
    if (layout == nullptr || *layout == '\0') {
        message(0, "missing 'Layout' entry in %s!", cfg_source());
        cfg_explain_empty(nullptr, "Layout");
        mainloop_abort();
    }
    // a layout that is not there would leave nothing to run: fail, so that a supervisor sees it
    if (layout_init(layout) < 0) {
        free(layout);
        mainloop_shutdown(quiet, pidfile);
        free_argv();
        exit(1);
    }
    free(layout);

    message(2, "velmora: starting main loop");
    mainloop_signals();

    int sig = mainloop_run();

    mainloop_shutdown(quiet, pidfile);

    if (sig == SIGHUP) {
        message(2, "velmora: restarting...");
        long max = sysconf(_SC_OPEN_MAX);
        for (long fd = max; fd > 2; fd--) {
            int flags = fcntl((int)fd, F_GETFD);
            if (flags != -1)
                fcntl((int)fd, F_SETFD, flags | FD_CLOEXEC);
        }
        mainloop_block_signals();
        execv(my_argv[0], my_argv);
        message(0, "execv() failed: %s", strerror(errno));
        exit(1);
    }

    free_argv();
    exit(0);
}
