// velmora-sim: a simulated HD44780 module behind a UNIX socket. The daemon reaches it
// when a display's Port names the socket; the glass is drawn in the terminal, or
// written as text dumps and PNG screenshots.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/png.h"
#include "sim/render.h"
#include "sim/server.h"

// The signal handlers only store into these flags and the main loop acts on them between polls, so
// drawing, file writing and cleanup run outside signal context. quit_signal holds the signal's
// number; a typed q stores SIGTERM there and so takes the same way out.
static volatile sig_atomic_t quit_signal = 0;
static volatile sig_atomic_t snapshot_wanted = 0;
static volatile sig_atomic_t resized = 0;

// saved_tty holds valid settings only while tty_raw is 1. The flag also silences file error
// messages, which would otherwise land in the middle of the drawn screen.
static struct termios saved_tty;
static int tty_raw = 0;

static const int FRAME_MS = 34;  // at most 30 pictures a second

// cols and rows count characters, but pixels once an OLED model is chosen. A non-empty ccols,
// paired index by index with crows, takes the place of cols, rows and controllers when the device
// is built.
struct OPTIONS {
  int cols = 20, rows = 4, controllers = 1;
  std::vector<int> ccols, crows;
  int bus = SIM_BUS_PARPORT, bits = 8, addr = 0x27;
  int bits_given = 0;
  std::vector<std::string> wires;
  SIM_HD_CONFIG hd;
  long i2c_rate = 100000;
  int text = 0;
  std::string dump, png, socket, stats;
  int scale = 4;
  int oled = 0;  // SIM_OLED_* when the module is a graphic OLED
  // Kept as text because the accepted sizes depend on the model, which may come later on the
  // command line.
  std::string size;
  int addr_given = 0;
};

// Traffic counted for the benchmarks (--stats): what the controllers took, how much of it
// changed a cell, glyph definitions, and the bursts of one update each (the longest ones).
struct STATS {
  // A burst is a run of instruction and data events in which each follows the one before by at
  // most burst_gap_ns (20 ms). It counts as long when its first and last events lie more than
  // long_ns (100 ms) apart.
  unsigned long instr = 0, data = 0, changed = 0, glyphs = 0, glyph_bytes = 0;
  unsigned long bursts = 0, long_bursts = 0;
  uint64_t first_ns = 0, last_ns = 0, burst_start = 0;
  uint64_t burst_gap_ns = 20000000, long_ns = 100000000;
  // Last byte written to each cell, per controller. The one instance is static and starts as
  // zeros, so the first non-zero byte written to a cell counts as a change, even a space.
  uint8_t shadow[4][128];
  // 1 while data bytes go to glyph memory, 0 while they go to the cells; the latest address
  // instruction decides.
  int cgram[4] = {0, 0, 0, 0};
  uint8_t ac[4] = {0, 0, 0, 0};
};
static STATS stats;

// Hook that build_device installs when --stats is given. It follows the address instructions well
// enough to tell which cell a data byte lands in, and so whether that byte changed anything.
static void count_event(void *, const SIM_HD_EVENT *ev) {
  STATS &st = stats;
  int c = ev->ctrl & 3;
  // Other kinds of events neither start nor prolong a burst.
  if (ev->kind != SIM_HD_INSTR && ev->kind != SIM_HD_DATA) return;
  // first_ns == 0 means nothing has been counted yet. With the last event at 100 ms, one at 115 ms
  // still belongs to the burst, while one at 125 ms is past 120 ms and opens a new one.
  if (st.first_ns == 0 || ev->t_ns > st.last_ns + st.burst_gap_ns) {
    // A burst's length is known only when the next one begins, so the finished one is judged here;
    // the last of the run is left to write_stats.
    if (st.bursts && st.last_ns - st.burst_start > st.long_ns) st.long_bursts++;
    st.bursts++;
    st.burst_start = ev->t_ns;
    if (st.first_ns == 0) st.first_ns = ev->t_ns;
  }
  st.last_ns = ev->t_ns;
  if (ev->kind == SIM_HD_INSTR) {
    st.instr++;
    // The highest set bit selects the instruction, so 0x80 must be tested before 0x40: 0xC0 has
    // both bits set and is cell address 0x40, not a glyph address.
    if (ev->value & 0x80) {
      st.cgram[c] = 0;
      st.ac[c] = ev->value & 0x7f;
    } else if (ev->value & 0x40) {
      st.cgram[c] = 1;
      // Counts each glyph address that is set, not distinct glyphs; the bytes that follow go to
      // glyph_bytes.
      st.glyphs++;
    } else if (ev->value == 0x01) {
      memset(st.shadow[c], ' ', sizeof st.shadow[c]);
    }
    return;
  }
  st.data++;
  if (st.cgram[c]) {
    st.glyph_bytes++;
    return;
  }
  if (st.shadow[c][st.ac[c]] != ev->value) st.changed++;
  st.shadow[c][st.ac[c]] = ev->value;
  // The mask keeps the index inside the 128 shadow cells: 0x7f is followed by 0.
  st.ac[c] = (uint8_t)((st.ac[c] + 1) & 0x7f);
}

static int write_file(const std::string &path, const std::string &text);

// Call this once, at the end: it closes the last burst by adding it to long_bursts, and a second
// call would count it again.
static void write_stats(const OPTIONS &o, const SIM_DEVICE &d) {
  if (o.stats.empty()) return;
  unsigned long violations = 0;
  for (int k = 0; k < d.lcd.ncontrollers; k++) violations += d.lcd.hd[k].violations;
  if (stats.bursts && stats.last_ns - stats.burst_start > stats.long_ns) stats.long_bursts++;
  char buf[512];
  snprintf(buf, sizeof buf,
           "instr=%lu data=%lu changed=%lu glyphs=%lu glyph_bytes=%lu bursts=%lu long_bursts=%lu "
           "span_ms=%llu bus_bytes=%lu requests=%lu violations=%lu\n",
           stats.instr, stats.data, stats.changed, stats.glyphs, stats.glyph_bytes, stats.bursts, stats.long_bursts,
           (unsigned long long)((stats.last_ns - stats.first_ns) / 1000000), d.x.bytes, (unsigned long)d.requests,
           violations);
  if (write_file(o.stats, buf) != 0 && !tty_raw)
    fprintf(stderr, "velmora-sim: cannot write %s: %s\n", o.stats.c_str(), strerror(errno));
}

static void usage(FILE *f) {
  fputs("usage: velmora-sim [options] SOCKET\n"
        "  -s, --size COLSxROWS    size of the glass (default 20x4)\n"
        "  -c, --controllers N     controllers sharing the rows evenly, 1-4 (default 1)\n"
        "      --sizes C1xR1,...   a size for each controller instead (rows stacked in order)\n"
        "  -b, --bus BUS           parport, i2c or gpio (default parport)\n"
        "  -B, --bits N            width of the default wiring: 8 or 4 (default 8; 4 on gpio)\n"
        "  -w, --wire SIGNAL=LINE  wire a display signal (RS, RW, ENABLE, ENABLE2-4, BACKLIGHT,\n"
        "                          GPO, POWER, D0-D7) to a line (DB0-DB7, STROBE, AUTOFD, INIT,\n"
        "                          SLCTIN, GND, NC; on gpio a line offset or GPIOn); repeatable\n"
        "  -a, --address N         I2C address of the expander (default 0x27)\n"
        "  -m, --model NAME        hd44780 (default), hd66712, noritake, or the I2C OLEDs\n"
        "                          ssd1306 and sh1106 (size 128x64 or 128x32, address 0x3c)\n"
        "      --stats FILE        at exit, write counts of the traffic to FILE (benchmarks)\n"
        "      --lenient           controllers accept writes while busy\n"
        "      --i2c-rate HZ       bus clock of the expander (default 100000; 0 untimed)\n"
        "  -t, --text              print text dumps instead of drawing in the terminal\n"
        "  -d, --dump FILE         keep a text dump of the display in FILE\n"
        "  -p, --png FILE          write a PNG screenshot to FILE at exit and on SIGUSR1\n"
        "      --scale N           PNG pixels per LCD pixel (default 4)\n"
        "  -h, --help              this text\n"
        "Keys: q quits (as do Ctrl-C and SIGTERM).\n",
        f);
}

static void on_quit(int sig) {
  quit_signal = sig;
}

static void on_usr1(int) {
  snapshot_wanted = 1;
}

static void on_winch(int) {
  resized = 1;
}

static long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// %n stores how many characters were read and does not count in sscanf's result, hence the 3. For
// "20x4" n is 4 and s[4] is the terminator; "20x4a" has an 'a' there and is refused. The outputs
// are written only on success.
static int parse_size(const char *s, int *cols, int *rows) {
  char x;
  int c, r, n = 0;
  if (sscanf(s, "%d%c%d%n", &c, &x, &r, &n) != 3 || (x != 'x' && x != 'X') || s[n] != '\0' || c < 1 ||
      c > 80 || r < 1 || r > 8)
    return -1;
  *cols = c;
  *rows = r;
  return 0;
}

// Base 0 takes decimal, 0x hex and leading-0 octal, so "0x27" gives 39 and "010" gives 8. errno is
// cleared first because strtol sets it on overflow but does not reset it on success.
static int parse_int(const char *s, long lo, long hi, long *v) {
  char *end;
  errno = 0;
  long l = strtol(s, &end, 0);
  if (*s == '\0' || *end != '\0' || errno || l < lo || l > hi) return -1;
  *v = l;
  return 0;
}

// Returns -1 so that a caller can report the value and fail in one statement.
static int bad(const char *what, const char *value) {
  fprintf(stderr, "velmora-sim: bad %s '%s'\n", what, value);
  return -1;
}

// Fills o from the command line; -1 means the error has already been printed. Settings that depend
// on each other, such as size, model, bus and address, are settled after the loop, so their order
// does not matter.
static int parse_options(int argc, char **argv, OPTIONS *o) {
  static const struct option longopts[] = {
      {"size", required_argument, nullptr, 's'},
      {"controllers", required_argument, nullptr, 'c'},
      {"sizes", required_argument, nullptr, 'S'},
      {"bus", required_argument, nullptr, 'b'},
      {"bits", required_argument, nullptr, 'B'},
      {"wire", required_argument, nullptr, 'w'},
      {"address", required_argument, nullptr, 'a'},
      {"model", required_argument, nullptr, 'm'},
      {"lenient", no_argument, nullptr, 'L'},
      {"i2c-rate", required_argument, nullptr, 'R'},
      {"text", no_argument, nullptr, 't'},
      {"dump", required_argument, nullptr, 'd'},
      {"png", required_argument, nullptr, 'p'},
      {"scale", required_argument, nullptr, 'x'},
      {"help", no_argument, nullptr, 'h'},
      {"stats", required_argument, nullptr, 'T'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  long v;
  while ((c = getopt_long(argc, argv, "s:c:b:B:w:a:m:td:p:h", longopts, nullptr)) != -1) {
    switch (c) {
    case 's':
      o->size = optarg;  // read once the model is known
      break;
    case 'c':
      if (parse_int(optarg, 1, 4, &v)) return bad("number of controllers", optarg);
      o->controllers = (int)v;
      break;
    case 'S': {
      // A repeated --sizes replaces the earlier list instead of adding to it.
      o->ccols.clear();
      o->crows.clear();
      std::string all = optarg;
      size_t at = 0;
      // The test is <= so that a trailing comma is caught: in "16x2," the second round starts at
      // 5, the string's length, and parse_size refuses the empty item.
      while (at <= all.size()) {
        size_t comma = all.find(',', at);
        std::string one = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int cc, rr;
        if (parse_size(one.c_str(), &cc, &rr) || o->ccols.size() == 4) return bad("sizes", optarg);
        o->ccols.push_back(cc);
        o->crows.push_back(rr);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      break;
    }
    case 'b':
      if (!strcasecmp(optarg, "parport"))
        o->bus = SIM_BUS_PARPORT;
      else if (!strcasecmp(optarg, "i2c"))
        o->bus = SIM_BUS_I2C;
      else if (!strcasecmp(optarg, "gpio"))
        o->bus = SIM_BUS_GPIO;
      else
        return bad("bus", optarg);
      // Only the default width changes: an explicit --bits wins whether it comes before or after
      // --bus.
      if (o->bus == SIM_BUS_GPIO && !o->bits_given) o->bits = 4;
      break;
    case 'B':
      if (parse_int(optarg, 4, 8, &v) || (v != 4 && v != 8)) return bad("bits", optarg);
      o->bits = (int)v;
      o->bits_given = 1;
      break;
    case 'w':
      // Only the form is checked here; the names are looked up in build_device, when the bus is
      // known.
      if (!strchr(optarg, '=')) return bad("wiring", optarg);
      o->wires.push_back(optarg);
      break;
    case 'a':
      if (parse_int(optarg, 0, 0x7f, &v)) return bad("address", optarg);
      o->addr = (int)v;
      o->addr_given = 1;
      break;
    case 'm':
      if (strcasecmp(optarg, "hd66712") == 0)
        o->hd.hd66712 = 1;
      else if (strcasecmp(optarg, "noritake") == 0)
        o->hd.noritake = 1;
      else if (strcasecmp(optarg, "ssd1306") == 0)
        o->oled = SIM_OLED_SSD1306;
      else if (strcasecmp(optarg, "sh1106") == 0)
        o->oled = SIM_OLED_SH1106;
      else if (strcasecmp(optarg, "hd44780") != 0)
        return bad("model", optarg);
      break;
    case 'L':
      o->hd.drop_when_busy = 0;
      break;
    case 'R':
      if (parse_int(optarg, 0, 10000000, &v)) return bad("I2C rate", optarg);
      o->i2c_rate = v;
      break;
    case 't':
      o->text = 1;
      break;
    case 'T':
      o->stats = optarg;
      break;
    case 'd':
      o->dump = optarg;
      break;
    case 'p':
      o->png = optarg;
      break;
    case 'x':
      if (parse_int(optarg, 2, 16, &v)) return bad("scale", optarg);
      o->scale = (int)v;
      break;
    case 'h':
      usage(stdout);
      exit(0);
    default:
      usage(stderr);
      return -1;
    }
  }
  // Exactly one argument must remain after the options: the socket path.
  if (optind != argc - 1) {
    usage(stderr);
    return -1;
  }
  o->socket = argv[optind];
  if (o->oled) {
    if (o->size.empty()) o->size = "128x64";
    if (o->size != "128x64" && o->size != "128x32") return bad("OLED size (128x64 or 128x32)", o->size.c_str());
    o->cols = 128;
    o->rows = o->size == "128x32" ? 32 : 64;
    // An OLED is modelled on I2C only, so this overrides any --bus.
    o->bus = SIM_BUS_I2C;
    // addr already holds the expander's default, so only the flag can tell an address the user
    // asked for from one to be replaced.
    if (!o->addr_given) o->addr = 0x3c;
  } else if (!o->size.empty() && parse_size(o->size.c_str(), &o->cols, &o->rows)) {
    return bad("size", o->size.c_str());
  }
  return 0;
}

// Writes a temporary file beside the target and renames it over, so a program reading the dump
// meanwhile sees the old text or the new, not half of one.
static int write_file(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  ssize_t n = write(fd, text.data(), text.size());
  // close comes first so that the descriptor is released whatever the other tests say. A short
  // write counts as failure, and the rename is reached only when everything before it succeeded.
  if (close(fd) != 0 || n != (ssize_t)text.size() || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

// Does nothing unless raw_tty succeeded, and may be called again. It resets the colours, shows the
// cursor and leaves the alternate screen, which brings back the user's earlier text.
static void restore_tty() {
  if (!tty_raw) return;
  tcsetattr(0, TCSANOW, &saved_tty);
  fputs("\x1b[0m\x1b[?25h\x1b[?1049l", stdout);
  fflush(stdout);
  tty_raw = 0;
}

static void raw_tty() {
  if (tcgetattr(0, &saved_tty) != 0) return;
  struct termios t = saved_tty;
  t.c_lflag &= (tcflag_t) ~(ICANON | ECHO);  // Ctrl-C still raises SIGINT
  // With VMIN and VTIME both 0, read returns at once even when no key is waiting, so a read cannot
  // hold up the server.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &t);
  tty_raw = 1;
  fputs("\x1b[?1049h\x1b[?25l\x1b[2J", stdout);
  fflush(stdout);
}

static std::string title_of(const OPTIONS &o, const SIM_DEVICE &d) {
  char buf[256];
  if (o.oled)
    snprintf(buf, sizeof buf, "velmora-sim  %s %dx%d  I2C 0x%02x  %s", sim_oled_name(o.oled), o.cols, o.rows, o.addr,
             o.socket.c_str());
  else if (o.bus == SIM_BUS_I2C)
    snprintf(buf, sizeof buf, "velmora-sim  %dx%d  I2C expander 0x%02x  %s", d.lcd.cols, d.lcd.rows, o.addr,
             o.socket.c_str());
  else if (o.bus == SIM_BUS_GPIO)
    snprintf(buf, sizeof buf, "velmora-sim  %dx%d  GPIO chip %d-bit  %s", d.lcd.cols, d.lcd.rows, o.bits,
             o.socket.c_str());
  else
    snprintf(buf, sizeof buf, "velmora-sim  %dx%d  parallel port %d-bit  %s", d.lcd.cols, d.lcd.rows, o.bits,
             o.socket.c_str());
  return buf;
}

// The glass is set up before sim_dev_init, which hands its address to the bus model. An OLED needs
// neither glass nor wiring and returns early, before the statistics hook would be set.
static int build_device(const OPTIONS &o, SIM_DEVICE *d) {
  if (o.oled) {
    sim_dev_init_oled(d, o.oled, o.rows, o.addr);
    d->oled.bit_rate = (uint32_t)o.i2c_rate;
    return 0;
  }
  int r;
  if (!o.ccols.empty())
    r = sim_lcd_init_sizes(&d->lcd, (int)o.ccols.size(), o.ccols.data(), o.crows.data(), &o.hd);
  else
    r = sim_lcd_init(&d->lcd, o.cols, o.rows, o.controllers, &o.hd);
  if (r != 0) {
    fprintf(stderr, "velmora-sim: %dx%d does not split over %d controller(s)\n", o.cols, o.rows, o.controllers);
    return -1;
  }
  SIM_WIRING w = o.bus == SIM_BUS_I2C    ? sim_wiring_i2c()
                 : o.bus == SIM_BUS_GPIO ? sim_wiring_gpio(o.bits)
                                         : sim_wiring_parport(o.bits);
  // Each --wire changes the default wiring of the chosen bus, in command-line order.
  for (const std::string &one : o.wires) {
    size_t eq = one.find('=');
    std::string sig = one.substr(0, eq), line = one.substr(eq + 1);
    int r = o.bus == SIM_BUS_GPIO ? sim_wiring_set_gpio(&w, sig.c_str(), line.c_str())
                                  : sim_wiring_set(&w, sig.c_str(), line.c_str(), o.bus == SIM_BUS_PARPORT);
    if (r != 0) {
      fprintf(stderr, "velmora-sim: cannot wire %s to %s\n", sig.c_str(), line.c_str());
      return -1;
    }
  }
  sim_dev_init(d, o.bus, o.bits, &w, o.addr);
  d->x.bit_rate = (uint32_t)o.i2c_rate;
  if (!o.stats.empty()) sim_lcd_set_hook(&d->lcd, count_event, nullptr);
  return 0;
}

// Runs on SIGUSR1 and once at exit. The dump and the screenshot are independent: either may be
// unset, and a failed dump does not prevent the PNG.
static void snapshot(const OPTIONS &o, const SIM_DEVICE &d, int clients) {
  if (!o.dump.empty() && write_file(o.dump, sim_render_dump(&d, clients)) != 0 && !tty_raw)
    fprintf(stderr, "velmora-sim: cannot write %s: %s\n", o.dump.c_str(), strerror(errno));
  if (o.png.empty()) return;
  SIM_VIEW v;
  sim_view(&d, &v);
  int w, h;
  std::vector<uint8_t> rgb;
  sim_render_rgb(&v, o.scale, &w, &h, &rgb);
  if (sim_png_write(o.png.c_str(), w, h, rgb.data()) != 0 && !tty_raw)
    fprintf(stderr, "velmora-sim: cannot write %s: %s\n", o.png.c_str(), strerror(errno));
}

// Returns 2 for bad options or an impossible device, 1 when the socket cannot be opened, and 0
// after a normal quit.
int main(int argc, char **argv) {
  OPTIONS o;
  if (parse_options(argc, argv, &o) != 0) return 2;

  static SIM_DEVICE dev;  // large: keep it off the stack
  if (build_device(o, &dev) != 0) return 2;

  SIM_SERVER srv;
  std::string err;
  if (sim_server_open(&srv, &dev, o.socket.c_str(), &err) != 0) {
    fprintf(stderr, "velmora-sim: %s\n", err.c_str());
    return 1;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_quit;  // no SA_RESTART: the wait returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_handler = on_winch;
  sigaction(SIGWINCH, &sa, nullptr);
  // Writing to a pipe whose reader has gone now fails with an error instead of killing the
  // simulator.
  signal(SIGPIPE, SIG_IGN);

  // Both ends must be a terminal: the picture goes to stdout and the keys come from stdin.
  bool terminal = !o.text && isatty(1) && isatty(0);
  if (terminal)
    raw_tty();
  else
    (void)setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // unbuffered only costs speed

  std::string title = title_of(o, dev);
  SIM_VIEW shown;
  std::string shown_status, last_dump;
  bool first = true, dirty = true, keys = terminal;
  long long last_draw = 0;

  while (!quit_signal) {
    long long now = now_ms();
    // With a picture pending, wait only until its frame is due: drawn at 1000 and now 1010 gives
    // 24 ms. Otherwise 250 ms bounds how late a flag is noticed if its signal arrives just before
    // the wait.
    int timeout = dirty ? (int)(last_draw + FRAME_MS - now) : 250;
    // A negative timeout would make poll wait without limit.
    if (timeout < 0) timeout = 0;
    int key_ready = 0;
    if (sim_server_poll(&srv, timeout, keys ? 0 : -1, &key_ready) > 0) dirty = true;
    if (key_ready) {
      char buf[64];
      ssize_t n = read(0, buf, sizeof buf);
      // At end of input stdin stays readable, and watching it further would make every poll return
      // at once.
      if (n <= 0) keys = false;
      for (ssize_t i = 0; i < n; i++)
        if (buf[i] == 'q' || buf[i] == 'Q') quit_signal = SIGTERM;
    }
    if (snapshot_wanted) {
      // Cleared before the work, so that a signal arriving during the snapshot asks for another
      // one.
      snapshot_wanted = 0;
      snapshot(o, dev, sim_server_clients(&srv));
    }
    int clients = sim_server_clients(&srv);
    char st[256];
    snprintf(st, sizeof st, "%s  %s   q: quit", clients ? "connected" : "waiting for velmora", srv.note.c_str());
    std::string status = st;
    if (status != shown_status || resized) dirty = true;

    now = now_ms();
    // dirty stays set when it is too early to draw, so the next wait lasts just the rest of the
    // frame.
    if (!dirty || now < last_draw + FRAME_MS) continue;
    dirty = false;
    last_draw = now;

    std::string dump = sim_render_dump(&dev, clients);
    // Requests that leave the dump's text unchanged cause no file write and no output.
    if (dump != last_dump) {
      last_dump = dump;
      if (!o.dump.empty()) write_file(o.dump, dump);
      if (!terminal) {
        fputs(dump.c_str(), stdout);
        fputs("\n", stdout);
        fflush(stdout);
      }
    }
    if (!terminal) continue;
    SIM_VIEW v;
    sim_view(&dev, &v);
    if (first || resized || !sim_view_same(&v, &shown) || status != shown_status) {
      // After a resize, remains of the old picture may lie where the new one does not draw.
      if (resized) fputs("\x1b[2J", stdout);
      resized = 0;
      first = false;
      std::string out = sim_render_ansi(&v, title, status);
      // a terminal that went away loses the frame; the socket is served on all the same
      (void)fwrite(out.data(), 1, out.size(), stdout);
      fflush(stdout);
      shown = v;
      shown_status = status;
    }
  }

  // The last word: a daemon stopped by the same Ctrl-C gets a moment to say goodbye.
  long long grace = now_ms() + 500;
  // Polls at least once, then in steps of up to 20 ms until every client has gone or the 500 ms
  // are over.
  do sim_server_poll(&srv, 20, -1, nullptr);
  while (sim_server_clients(&srv) > 0 && now_ms() < grace);
  // Taken after the grace period, so that the final dump and screenshot include what the clients
  // wrote while leaving.
  snapshot(o, dev, sim_server_clients(&srv));
  write_stats(o, dev);
  restore_tty();
  sim_server_close(&srv);
  return 0;
}
