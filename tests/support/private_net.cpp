#include "support/private_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

std::string private_net_unavailable()
{
    if (geteuid() != 0)
        return "needs root for a private mount and network namespace";
    // the whole set-up, tried in a child: in a chroot unshare works but / is no mount point
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (pid == 0)
        _exit(private_net_enter("nameserver 127.0.0.1\n") ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "no private mount and network namespace here (unshare, a private /, a bind over /etc/resolv.conf)";
    return "";
}

bool private_net_enter(const std::string &resolv_text)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return false;
    // nothing mounted here may reach the host's mount table
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strcpy(ifr.ifr_name, "lo");
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
        return false;
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0)
        return false;
    close(s);
    char path[] = "/tmp/velmora-resolv-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    bool written = write(fd, resolv_text.data(), resolv_text.size()) == (ssize_t)resolv_text.size();
    close(fd);
    // the bind holds the file; its name is not needed any more
    bool bound = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    unlink(path);
    if (!bound)
        return false;
    // the silent name server: bound, never read; left open for the process's lifetime
    int dns = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return dns >= 0 && bind(dns, (struct sockaddr *)&sa, sizeof(sa)) == 0;
}

int private_net_run(const std::string &resolv_text, const std::function<int()> &fn, int ms)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Status 255 is kept for a failed set-up, so an fn that returns 255 is reported as -1 too.
        // An exit status carries eight bits: 256 from fn would arrive as 0.
        if (!private_net_enter(resolv_text))
            _exit(255);
        _exit(fn());
    }
    int status = 0;
    for (int waited = 0; waited <= ms; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
        struct timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    // Time is up: SIGKILL cannot be caught, so the blocking wait below ends and leaves no zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}
