#include "sim/server.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/gpio_server.h"
#include "sim/protocol.h"

static const size_t OUT_MAX = 1 << 20;  // a client that never reads its replies is dropped

static void note(SIM_SERVER *s, const char *fmt, int a, int b = 0) {
  char buf[160];
  snprintf(buf, sizeof buf, fmt, a, b);
  s->note = buf;
}

static int known_op(int op) {
  return op == SIMP_HELLO || (op >= SIMP_PP_CLAIM && op <= SIMP_PP_RCONTROL) ||
         (op >= SIMP_I2C_SLAVE && op <= SIMP_I2C_WRITE) || (op >= SIMP_GPIO_CHIPINFO && op <= SIMP_GPIO_RELEASE);
}

static SIM_CLIENT *client_by_id(SIM_SERVER *s, int id) {
  for (SIM_CLIENT *c : s->clients)
    if (c->id == id && !c->gone) return c;
  return nullptr;
}

static void drop(SIM_SERVER *s, SIM_CLIENT *c) {
  if (c->gone) return;
  c->gone = 1;
  if (s->claimed_by == c->id) s->claimed_by = 0;
  sim_gpio_client_gone(s->dev, c->id);
  if (s->i2c_claimed_by == c->id) s->i2c_claimed_by = 0;
  close(c->fd);
  c->fd = -1;
}

// How far a client's clock may stray from ours before its offset is taken anew: a
// daemon on this machine stays within its messages' latency, so only a broken or hostile one does.
static const uint64_t SKEW_MAX_NS = 1000000000ULL;

// a - b, saturated to the signed range.
static int64_t diff_sat(uint64_t a, uint64_t b) {
  if (a >= b) return a - b > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)(a - b);
  return b - a > (uint64_t)INT64_MAX ? INT64_MIN : -(int64_t)(b - a);
}

// t + d, saturated to the unsigned range.
static uint64_t shift_sat(uint64_t t, int64_t d) {
  if (d >= 0) return t > UINT64_MAX - (uint64_t)d ? UINT64_MAX : t + (uint64_t)d;
  uint64_t m = (uint64_t)(-(d + 1)) + 1;
  return t < m ? 0 : t - m;
}

// Model time of a request: the client's timestamp moved onto our clock, never backwards.
// A client whose clock runs away (ahead of ours, or behind the model) gets a new offset
// of its own instead of dragging the model's time along for every other client.
// Returns the request's own time on our clock, before the clamp to the model's time.
static uint64_t set_time(SIM_SERVER *s, SIM_CLIENT *c, uint64_t t_client) {
  uint64_t local = sim_monotonic_ns(nullptr);
  SIM_LCD *lcd = &s->dev->lcd;
  uint64_t t = local;
  if (t_client) {
    if (!c->have_offset) {
      c->offset = diff_sat(local, t_client);
      c->have_offset = 1;
    }
    t = shift_sat(t_client, c->offset);
    if (t > local + SKEW_MAX_NS || t + SKEW_MAX_NS < lcd->time_ns) {
      uint64_t at = local > lcd->time_ns ? local : lcd->time_ns;  // go on from where the model is
      c->offset = diff_sat(at, t_client);
      t = shift_sat(t_client, c->offset);
      if (t != at) {  // too far off even for a saturated offset: try again with the next request
        c->have_offset = 0;
        t = at;
      }
    }
  }
  uint64_t sent = t;
  if (t < lcd->time_ns) t = lcd->time_ns;
  lcd->time_ns = t;
  s->model_ns = t;
  return sent;
}

static int serve(SIM_SERVER *s, SIM_CLIENT *c);

// The parallel port is claimed exclusively, as ppdev does.
static int may_use_port(SIM_SERVER *s, SIM_CLIENT *c) {
  if (s->claimed_by == 0 || s->claimed_by == c->id) return 1;
  // A holder that has just released or gone may still have that waiting for us.
  SIM_CLIENT *h = client_by_id(s, s->claimed_by);
  if (h) serve(s, h);
  if (!client_by_id(s, s->claimed_by)) s->claimed_by = 0;
  return s->claimed_by == 0 || s->claimed_by == c->id;
}

// The bytes an SMBus or plain write puts on the wire after the address, to the OLED model.
static int oled_transfer(SIM_OLED *o, int slave, const SIMP_REQ *rq, const uint8_t *pl, uint64_t t) {
  uint8_t wire[2 + SIMP_WRITE_MAX];
  size_t n = 0;
  if (rq->op == SIMP_I2C_QUICK) return sim_oled_quick(o, slave, t);
  if (rq->op == SIMP_I2C_WRITE) {
    if (rq->len < 1) return -2;
    return sim_oled_write(o, slave, pl, rq->len, t);
  }
  wire[n++] = (uint8_t)rq->arg;
  if (rq->op == SIMP_I2C_BYTE_DATA) wire[n++] = (uint8_t)(rq->arg >> 8);
  if (rq->op == SIMP_I2C_BLOCK_DATA) {
    if (rq->len < 1) return -2;
    wire[n++] = rq->len;
    memcpy(wire + n, pl, rq->len);
    n += rq->len;
  }
  return sim_oled_write(o, slave, wire, n, t);
}

// The expander's address, like the port, is one client's until it goes.
static int may_use_address(SIM_SERVER *s, SIM_CLIENT *c) {
  if (s->i2c_claimed_by == 0 || s->i2c_claimed_by == c->id) return 1;
  SIM_CLIENT *h = client_by_id(s, s->i2c_claimed_by);
  if (h) serve(s, h);
  if (!client_by_id(s, s->i2c_claimed_by)) s->i2c_claimed_by = 0;
  return s->i2c_claimed_by == 0 || s->i2c_claimed_by == c->id;
}

// A refusal tells who holds the display, so that the second daemon can name it.
static void holder(SIM_SERVER *s, int id, SIMP_REPLY *rep) {
  SIM_CLIENT *h = client_by_id(s, id);
  rep->err = EBUSY;
  rep->value = h ? (uint32_t)h->pid : 0;
}

static void apply(SIM_SERVER *s, SIM_CLIENT *c, const SIMP_REQ *rq, const uint8_t *pl) {
  SIM_DEVICE *d = s->dev;
  SIMP_REPLY rep = {rq->op, 0, 0, 0};
  uint8_t rpl[SIMP_PAYLOAD_MAX];
  int pp = d->bus == SIM_BUS_PARPORT;
  uint64_t sent = set_time(s, c, rq->t_ns);
  d->requests++;

  switch (rq->op) {
  case SIMP_HELLO: {
    rep.value = SIMP_VERSION;
    if (rq->arg != SIMP_VERSION) rep.err = EPROTO;
    SIMP_GEOMETRY g = {(uint8_t)d->bus, (uint8_t)d->lcd.cols, (uint8_t)d->lcd.rows,
                       (uint8_t)d->lcd.ncontrollers, (uint8_t)d->bits, (uint8_t)d->x.addr,
                       (uint8_t)(pp ? 0 : SIMP_FEAT_I2C_WRITE), 0};
    if (d->oled.type)
      g = {(uint8_t)d->bus, (uint8_t)d->oled.width, (uint8_t)d->oled.height, 1, 8, (uint8_t)d->oled.addr,
           SIMP_FEAT_I2C_WRITE, 0};
    memcpy(rpl, &g, sizeof g);
    rep.len = sizeof g;
    break;
  }
  case SIMP_PP_CLAIM:
    if (!pp)
      rep.err = ENOTTY;
    else if (!may_use_port(s, c))
      holder(s, s->claimed_by, &rep);
    else
      s->claimed_by = c->id;
    break;
  case SIMP_PP_RELEASE:
    if (!pp)
      rep.err = ENOTTY;
    else if (s->claimed_by == c->id)
      s->claimed_by = 0;
    break;
  case SIMP_PP_WDATA:
  case SIMP_PP_WCONTROL:
  case SIMP_PP_FCONTROL:
  case SIMP_PP_DATADIR:
    if (!pp || !may_use_port(s, c)) break;  // lines of a port we cannot drive
    if (rq->op == SIMP_PP_WDATA)
      sim_pp_write_data(&d->pp, (uint8_t)rq->arg);
    else if (rq->op == SIMP_PP_WCONTROL)
      sim_pp_write_control(&d->pp, (uint8_t)rq->arg);
    else if (rq->op == SIMP_PP_FCONTROL)
      sim_pp_frob_control(&d->pp, (uint8_t)rq->arg, (uint8_t)(rq->arg >> 8));
    else
      sim_pp_data_dir(&d->pp, rq->arg != 0);
    break;
  case SIMP_PP_RDATA:
  case SIMP_PP_RSTATUS:
  case SIMP_PP_RCONTROL:
    if (!pp)
      rep.err = ENOTTY;
    else if (!may_use_port(s, c))
      rep.err = EBUSY;
    else if (rq->op == SIMP_PP_RDATA)
      rep.value = sim_pp_read_data(&d->pp);
    else if (rq->op == SIMP_PP_RSTATUS)
      rep.value = sim_pp_read_status(&d->pp);
    else
      rep.value = sim_pp_read_control(&d->pp);
    break;
  case SIMP_GPIO_CHIPINFO:
  case SIMP_GPIO_LINEINFO:
  case SIMP_GPIO_CONSUMER:
  case SIMP_GPIO_OFFSETS:
  case SIMP_GPIO_REQUEST:
  case SIMP_GPIO_SET:
  case SIMP_GPIO_GET:
  case SIMP_GPIO_CONFIG:
  case SIMP_GPIO_RELEASE:
    sim_gpio_serve(d, c->id, rq, pl, &rep, rpl);
    break;
  case SIMP_I2C_SLAVE:
    if (pp)
      rep.err = ENOTTY;
    else if (rq->arg > 0x7f)
      rep.err = EINVAL;
    else if (rq->arg == (uint32_t)d->x.addr && !may_use_address(s, c))
      holder(s, s->i2c_claimed_by, &rep);
    else {
      c->slave = (int)rq->arg;
      if (rq->arg == (uint32_t)d->x.addr) s->i2c_claimed_by = c->id;
    }
    break;
  default: {  // the SMBus writes
    if (pp) {
      rep.err = ENOTTY;
      break;
    }
    int r;
    if (d->oled.type) {
      r = oled_transfer(&d->oled, c->slave, rq, pl, s->model_ns);
      if (r != -2 && d->oled.bus_free > sent) {
        uint64_t wait = d->oled.bus_free - sent;
        rep.value = wait > UINT32_MAX ? UINT32_MAX : (uint32_t)wait;
      }
      if (r == -2)
        rep.err = EINVAL;
      else if (r != 0)
        rep.err = ENXIO;
      break;
    }
    if (rq->op == SIMP_I2C_QUICK)
      r = sim_exp_quick(&d->x, c->slave);
    else if (rq->op == SIMP_I2C_BYTE)
      r = sim_exp_byte(&d->x, c->slave, (uint8_t)rq->arg);
    else if (rq->op == SIMP_I2C_BYTE_DATA)
      r = sim_exp_byte_data(&d->x, c->slave, (uint8_t)rq->arg, (uint8_t)(rq->arg >> 8));
    else if (rq->len < 1)
      r = -2;
    else if (rq->op == SIMP_I2C_WRITE)
      r = sim_exp_write(&d->x, c->slave, pl, rq->len);
    else
      r = sim_exp_block_data(&d->x, c->slave, (uint8_t)rq->arg, pl, rq->len);
    if (r == -2)
      rep.err = EINVAL;
    else if (r != 0)
      rep.err = ENXIO;  // nobody acknowledged the address
    // A real ioctl returns when the stop condition is on the bus (after a transfer
    // still running ahead of it): tell the client how long after its send that is.
    if (r != -2 && d->x.bus_free > sent) {
      uint64_t wait = d->x.bus_free - sent;
      rep.value = wait > UINT32_MAX ? UINT32_MAX : (uint32_t)wait;
    }
    break;
  }
  }
  if (!simp_has_reply(rq->op)) return;
  uint8_t buf[SIMP_REPLY_SIZE + sizeof rpl];
  int n = simp_encode_reply(buf, &rep, rpl);
  c->out.append((const char *)buf, (size_t)n);
}

static void flush(SIM_SERVER *s, SIM_CLIENT *c) {
  while (!c->gone && !c->out.empty()) {
    ssize_t w = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      c->out.erase(0, (size_t)w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && c->out.size() < OUT_MAX) return;
    note(s, "client %d: stopped reading its replies", c->id);
    drop(s, c);
  }
}

// Complete requests in the client's buffer, in order.
static void parse(SIM_SERVER *s, SIM_CLIENT *c) {
  size_t at = 0;
  while (!c->gone && c->in.size() - at >= SIMP_REQ_SIZE) {
    SIMP_REQ rq;
    simp_decode_req(c->in.data() + at, &rq);
    if (!known_op(rq.op) || rq.len > simp_payload_max(rq.op) || rq.zero != 0) {
      note(s, "client %d: bad request 0x%02x, disconnected", c->id, rq.op);
      drop(s, c);
      break;
    }
    if (c->in.size() - at < SIMP_REQ_SIZE + (size_t)rq.len) break;
    apply(s, c, &rq, c->in.data() + at + SIMP_REQ_SIZE);
    at += SIMP_REQ_SIZE + rq.len;
  }
  if (!c->gone) c->in.erase(c->in.begin(), c->in.begin() + (long)at);
  flush(s, c);
}

// Reads and applies what the client has sent so far (a bounded amount per call,
// so that a fast client cannot starve the screen).
static int serve(SIM_SERVER *s, SIM_CLIENT *c) {
  unsigned long before = s->dev->requests;
  uint8_t buf[65536];
  for (int chunks = 0; !c->gone && chunks < 64; chunks++) {
    ssize_t r = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) {
      c->in.insert(c->in.end(), buf, buf + r);
      parse(s, c);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    note(s, "client %d disconnected", c->id);
    drop(s, c);
  }
  return (int)(s->dev->requests - before);
}

// Out of descriptors (or memory) the queued client stays and the listener stays
// readable: pause before the next try instead of spinning, and say so once.
static void accept_failed(SIM_SERVER *s, int err) {
  if (!s->accept_said) {
    s->accept_said = 1;
    fprintf(stderr, "velmora-sim: cannot accept a client: %s (trying again, at most once a second)\n", strerror(err));
    note(s, "cannot accept clients (errno %d)", err);
  }
  s->accept_pause_ms = s->accept_pause_ms ? s->accept_pause_ms * 2 : 50;
  if (s->accept_pause_ms > 1000) s->accept_pause_ms = 1000;
  s->accept_at_ns = sim_monotonic_ns(nullptr) + (uint64_t)s->accept_pause_ms * 1000000ULL;
}

static void accept_clients(SIM_SERVER *s) {
  for (;;) {
    int fd = accept4(s->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;  // that one client gave up
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        accept_failed(s, errno);
      else
        s->accept_said = 0;
      return;
    }
    s->accept_pause_ms = 0;
    // Only our own user (or root) may drive the display.
    struct ucred cr;
    socklen_t len = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 ||
        (cr.uid != geteuid() && cr.uid != 0)) {
      note(s, "refused a client of user %d", (int)cr.uid);
      close(fd);
      continue;
    }
    SIM_CLIENT *c = new SIM_CLIENT;
    c->fd = fd;
    c->id = s->next_id++;
    c->pid = (int)cr.pid;
    s->clients.push_back(c);
    s->connections++;
    note(s, "client %d connected (process %d)", c->id, (int)cr.pid);
  }
}

static void sweep(SIM_SERVER *s) {
  size_t k = 0;
  for (SIM_CLIENT *c : s->clients) {
    if (c->gone)
      delete c;
    else
      s->clients[k++] = c;
  }
  s->clients.resize(k);
}

void sim_dev_init(SIM_DEVICE *d, int bus, int bits, const SIM_WIRING *w, int i2c_addr) {
  d->bus = bus;
  d->bits = bits;
  d->lcd.now = nullptr;
  d->lcd.time_ns = sim_monotonic_ns(nullptr);
  if (bus == SIM_BUS_I2C)
    sim_exp_init(&d->x, &d->lcd, w, i2c_addr);
  else if (bus == SIM_BUS_GPIO)
    sim_gpio_init(&d->gpio, &d->lcd, w, 58, "velmora-sim");
  else
    sim_pp_init(&d->pp, &d->lcd, w);
  d->x.addr = i2c_addr;
  d->requests = 0;
}

void sim_dev_init_oled(SIM_DEVICE *d, int type, int height, int i2c_addr) {
  d->bus = SIM_BUS_I2C;
  d->bits = 8;
  d->lcd.now = nullptr;
  d->lcd.time_ns = sim_monotonic_ns(nullptr);
  sim_oled_init(&d->oled, type, height, i2c_addr);
  d->x.addr = i2c_addr;
  d->requests = 0;
}

int sim_server_open(SIM_SERVER *s, SIM_DEVICE *d, const char *path, std::string *err) {
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof sa.sun_path) {
    *err = std::string("socket path too long: ") + path;
    return -1;
  }
  strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);

  struct stat st;
  if (lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *err = std::string(path) + " exists and is not a socket";
      return -1;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int live = probe >= 0 && connect(probe, (struct sockaddr *)&sa, sizeof sa) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      *err = std::string("another simulator is listening on ") + path;
      return -1;
    }
    unlink(path);  // left behind by a simulator that died
  }

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("socket: ") + strerror(errno);
    return -1;
  }
  mode_t old = umask(077);  // the display is ours alone
  int b = bind(fd, (struct sockaddr *)&sa, sizeof sa);
  int e = errno;
  umask(old);
  if (b != 0 || listen(fd, 8) != 0) {
    if (b == 0) e = errno;
    *err = std::string("cannot listen on ") + path + ": " + strerror(e);
    close(fd);
    return -1;
  }
  if (stat(path, &st) == 0) s->ino = st.st_ino;
  s->listen_fd = fd;
  s->path = path;
  s->dev = d;
  return 0;
}

void sim_server_close(SIM_SERVER *s) {
  for (SIM_CLIENT *c : s->clients) {
    drop(s, c);
    delete c;
  }
  s->clients.clear();
  if (s->listen_fd >= 0) {
    close(s->listen_fd);
    struct stat st;
    if (stat(s->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == s->ino)
      unlink(s->path.c_str());
  }
  s->listen_fd = -1;
}

int sim_server_poll(SIM_SERVER *s, int timeout_ms, int extra_fd, int *extra_ready) {
  std::vector<struct pollfd> fds;
  uint64_t now = sim_monotonic_ns(nullptr);
  bool pausing = s->accept_pause_ms && now < s->accept_at_ns;
  if (pausing) {
    int left = (int)((s->accept_at_ns - now + 999999) / 1000000);
    if (timeout_ms < 0 || timeout_ms > left) timeout_ms = left;
  }
  fds.push_back({s->listen_fd, (short)(pausing ? 0 : POLLIN), 0});
  for (SIM_CLIENT *c : s->clients)
    fds.push_back({c->fd, (short)(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
  if (extra_fd >= 0) fds.push_back({extra_fd, POLLIN, 0});
  if (extra_ready) *extra_ready = 0;

  int r = poll(fds.data(), fds.size(), timeout_ms);
  if (r < 0 || (r == 0 && !s->accept_pause_ms)) return 0;
  if (extra_fd >= 0 && extra_ready) *extra_ready = fds.back().revents != 0;

  int n = 0;
  size_t count = s->clients.size();  // clients accepted now are served next time
  if ((fds[0].revents & POLLIN) || (s->accept_pause_ms && sim_monotonic_ns(nullptr) >= s->accept_at_ns))
    accept_clients(s);
  for (size_t i = 0; i < count; i++) {
    SIM_CLIENT *c = s->clients[i];
    if (c->gone || !fds[i + 1].revents) continue;
    n += serve(s, c);
    flush(s, c);
  }
  sweep(s);
  return n;
}

int sim_server_clients(const SIM_SERVER *s) {
  int n = 0;
  for (const SIM_CLIENT *c : s->clients) n += !c->gone;
  return n;
}
