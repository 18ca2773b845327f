// velmora-sim's server driven by crafted clients: hostile timestamps, clients that
// come after one with a runaway clock, and a listener out of descriptors.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/protocol.h"
#include "sim/server.h"

namespace {

// A 20x4 module on the parallel port with the daemon's 8-bit wiring, its socket in a private directory.
struct Sim {
  std::string dir, path;
  SIM_DEVICE dev;
  SIM_SERVER srv;

  Sim() {
    char tmpl[] = "/tmp/velmora-srv-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/lcd.sock";
    sim_lcd_init(&dev.lcd, 20, 4, 1, nullptr);
    SIM_WIRING w = sim_wiring_parport(8);
    sim_dev_init(&dev, SIM_BUS_PARPORT, 8, &w, 0x27);
    std::string err;
    EXPECT_EQ(sim_server_open(&srv, &dev, path.c_str(), &err), 0) << err;
  }
  ~Sim() {
    sim_server_close(&srv);
    rmdir(dir.c_str());
  }
  void serve(int rounds = 20) {
    for (int i = 0; i < rounds; i++)
      sim_server_poll(&srv, 5, -1, nullptr);
  }
};

int connect_to(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  if (connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void send_req(int fd, int op, uint32_t arg, uint64_t t_ns) {
  SIMP_REQ r = {(uint8_t)op, 0, 0, arg, t_ns};
  uint8_t buf[SIMP_REQ_SIZE], none[1] = {0};
  simp_encode_req(buf, &r, none);
  ASSERT_EQ(send(fd, buf, sizeof buf, MSG_NOSIGNAL), (ssize_t)sizeof buf);
}

uint64_t mono_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
}

// Characters written as the daemon's 8-bit port does (RS on AUTOFD, enable on STROBE),
// each request stamped on the client's own clock from t, 100 us per character.
void write_chars(int fd, const char *s, uint64_t t) {
  for (; *s; s++, t += 100000) {
    send_req(fd, SIMP_PP_WDATA, (uint8_t)*s, t);
    send_req(fd, SIMP_PP_WCONTROL, 0x0d, t + 100);  // RS high, enable low
    send_req(fd, SIMP_PP_WCONTROL, 0x0c, t + 300);  // enable high
    send_req(fd, SIMP_PP_WCONTROL, 0x0d, t + 800);  // and low: the controller takes the byte
  }
}

}  // namespace

// Neither a timestamp at the end of the range nor one client's runaway clock may
// hold the model's time: a later client's characters all arrive, none dropped as busy.
TEST(SimServer, RunawayTimestampsStayWithTheirClient) {
  const uint64_t stamps[][3] = {
      {1, (1ULL << 63) - 1, 1ULL << 63},  // a huge jump, then past the signed range
      {UINT64_MAX - 5, UINT64_MAX, 1},    // starts at the end of the range, then wraps
      {1ULL << 62, 5, (1ULL << 63) + 7},
  };
  for (const auto &st : stamps) {
    SCOPED_TRACE(testing::Message() << "stamps " << st[0] << " " << st[1] << " " << st[2]);
    Sim s;
    int a = connect_to(s.path);
    ASSERT_GE(a, 0);
    send_req(a, SIMP_HELLO, SIMP_VERSION, st[0]);
    send_req(a, SIMP_PP_CLAIM, 0, st[1]);
    send_req(a, SIMP_PP_WDATA, 0x55, st[2]);
    send_req(a, SIMP_PP_RELEASE, 0, st[2]);
    s.serve();
    close(a);
    s.serve();

    int b = connect_to(s.path);
    ASSERT_GE(b, 0);
    uint64_t t = mono_ns();
    send_req(b, SIMP_HELLO, SIMP_VERSION, t);
    send_req(b, SIMP_PP_CLAIM, 0, t);
    send_req(b, SIMP_PP_WCONTROL, 0x0b, t + 500);  // lines low (enable starts high: one stray write)
    write_chars(b, "Hello", t + 100000);
    s.serve();
    EXPECT_NE(sim_lcd_rows(&s.dev.lcd)[0].find("Hello"), std::string::npos) << sim_lcd_rows(&s.dev.lcd)[0];
    EXPECT_EQ(s.dev.lcd.hd[0].violations, 0u) << (s.dev.lcd.hd[0].vlist.empty() ? "" : s.dev.lcd.hd[0].vlist[0].what);
    EXPECT_LT(s.srv.model_ns, mono_ns() + 1000000000ULL);  // not run away from our clock
    close(b);
  }
}

// Out of descriptors, the listener stays readable: without a pause the server would
// spin on accept(). A child with a low descriptor limit serves for a second and
// reports the CPU time it burnt; a client queued meanwhile is taken once one is free.
TEST(SimServer, AcceptFailuresBackOff) {
  Sim s;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    int held = dup(0);  // the descriptor the queued client gets once it is released
    struct rlimit rl = {(rlim_t)held + 1, (rlim_t)held + 1};
    setrlimit(RLIMIT_NOFILE, &rl);
    uint64_t end = mono_ns() + 1000000000ULL;
    while (mono_ns() < end)
      sim_server_poll(&s.srv, 100, -1, nullptr);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    long cpu_ms = ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000 + ru.ru_stime.tv_sec * 1000 +
                  ru.ru_stime.tv_usec / 1000;
    close(held);
    end = mono_ns() + 3000000000ULL;
    while (mono_ns() < end && s.srv.connections == 0)
      sim_server_poll(&s.srv, 50, -1, nullptr);
    long taken = (long)s.srv.connections;
    long out[2] = {cpu_ms, taken};
    if (write(p[1], out, sizeof out) != (ssize_t)sizeof out)
      _exit(3);
    _exit(0);
  }
  close(p[1]);
  int c = connect_to(s.path);  // queued: the child cannot accept it yet
  ASSERT_GE(c, 0);
  long out[2] = {-1, -1};
  ASSERT_EQ(read(p[0], out, sizeof out), (ssize_t)sizeof out);
  close(p[0]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_LT(out[0], 200) << "ms of CPU in one second of refused accepts";
  EXPECT_EQ(out[1], 1) << "the queued client was never taken";
  close(c);
}
