/*
 * Simulates an HD44780-type LCD controller from its bus pins up. Pin changes enter through
 * sim_hd_pins, which checks them against the bus timings and on a falling E hands the old levels
 * to latch. There nibbles are joined in 4-bit mode and whole bytes are run, which alters RAM,
 * address counter and modes and sets busy_until from the execution time. Completed transfers go to
 * the hook, dropped ones included. Times come from the caller and must not run backwards, since
 * intervals are unsigned differences.
 */
#include "sim/hd44780.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

static const size_t MAX_VLIST = 256;

static int ddram_wraps_4line(const SIM_HD *hd) { return hd->cfg.hd66712 && hd->nw; }

static void violation(SIM_HD *hd, uint64_t t, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

static void violation(SIM_HD *hd, uint64_t t, const char *fmt, ...) {
  // The count goes on after the list is full, so it can exceed the number of stored texts.
  hd->violations++;
  if (hd->vlist.size() >= MAX_VLIST) return;
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  hd->vlist.push_back(SIM_HD_VIOLATION{t, hd->index, buf});
}

static double left_us(const SIM_HD *hd, uint64_t t) {
  return hd->busy_until > t ? (double)(hd->busy_until - t) / 1000.0 : 0.0;
}

// Address counter step in DDRAM, with the wrap of the current line mode.
static uint8_t ddram_step(const SIM_HD *hd, uint8_t ac, int up) {
  if (ddram_wraps_4line(hd)) {
    // four lines of 20 at 0x00, 0x20, 0x40, 0x60, chained in order
    if ((ac & 0x1f) < 0x14) {
      // Up from column 19 leads to the next line: 0x13 gives 0x20, and 0x73 gives 0x80, masked to
      // 0x00. Down from 0x00 gives 0x73. Addresses in the gaps between lines step by one.
      if (up) return (ac & 0x1f) == 0x13 ? (uint8_t)((ac & 0x60) + 0x20) & 0x7f : ac + 1;
      return (ac & 0x1f) == 0 ? (uint8_t)(((ac & 0x60) - 0x20) & 0x60) + 0x13 : ac - 1;
    }
  } else if (hd->n) {
    // Two lines of 40: 0x27 is followed by 0x40, and 0x67 by 0x00.
    if (up && ac == 0x27) return 0x40;
    if (up && ac == 0x67) return 0x00;
    if (!up && ac == 0x40) return 0x27;
    if (!up && ac == 0x00) return 0x67;
  } else {
    if (up && ac == 0x4f) return 0x00;
    if (!up && ac == 0x00) return 0x4f;
  }
  return (uint8_t)((up ? ac + 1 : ac - 1) & 0x7f);
}

// Moves the display window; kept within one 80-position turn of every line mode.
static void shift_by(SIM_HD *hd, int d) {
  hd->shift += d;
  // The remainder keeps its sign, so shift stays between -79 and 79.
  if (hd->shift >= 80 || hd->shift <= -80) hd->shift %= 80;
}

static void ac_step(SIM_HD *hd, int up) {
  if (hd->ac_cgram)
    hd->ac = (uint8_t)((up ? hd->ac + 1 : hd->ac - 1) & 0x3f);
  else
    hd->ac = ddram_step(hd, hd->ac, up);
}

// State after power-on: 8-bit bus, one line, display off, address incrementing, and no brightness
// received (-1). Pin levels, violations and busy_until are not touched.
static void reset_state(SIM_HD *hd) {
  memset(hd->ddram, 0x20, sizeof hd->ddram);
  memset(hd->cgram, 0, sizeof hd->cgram);
  hd->ac = 0;
  hd->ac_cgram = 0;
  hd->id = 1;
  hd->s = 0;
  hd->display = hd->cursor = hd->blink = 0;
  hd->dl = 1;
  hd->n = 0;
  hd->f = 0;
  hd->re = hd->nw = hd->fw = hd->bw = 0;
  hd->shift = 0;
  hd->brightness = -1;
  hd->nibble = 0;
  hd->hi = 0;
  hd->init_count = 0;
  hd->init_done = 0;
  hd->after_fset = 0;
}

// Runs an instruction; returns its execution time in ns.
static uint32_t exec_instr(SIM_HD *hd, uint8_t b) {
  const SIM_HD_TIMING &tm = hd->cfg.timing;
  int ext = hd->cfg.hd66712 && hd->re;
  uint32_t ns = tm.exec_ns;
  int fset = 0;
  // The highest set bit selects the instruction, so the tests must stay in this order: 0x38 stops
  // at 0x20 and sets DL and N, although 0x10 and 0x08 are set too.
  if (b & 0x80) {
    // with RE set this is the scroll quantity, which the glass model does not use
    if (!ext) {
      hd->ac = b & 0x7f;
      hd->ac_cgram = 0;
    }
  } else if (b & 0x40) {
    if (!ext) {  // with RE set: SEGRAM address, not modelled
      hd->ac = b & 0x3f;
      hd->ac_cgram = 1;
    }
  } else if (b & 0x20) {
    fset = 1;
    hd->dl = (b >> 4) & 1;
    hd->n = (b >> 3) & 1;
    if (hd->cfg.hd66712)
      hd->re = (b >> 2) & 1;
    else
      hd->f = (b >> 2) & 1;
    // While init_done is 0, the first and second function sets take their own times; from the
    // third on it is exec_ns.
    if (!hd->init_done) {
      hd->init_count++;
      if (hd->init_count == 1)
        ns = tm.init1_ns;
      else if (hd->init_count == 2)
        ns = tm.init2_ns;
    }
  } else if (b & 0x10) {
    if (!ext) {
      int right = (b >> 2) & 1;
      if (b & 0x08)
        shift_by(hd, right ? -1 : 1);  // content moves right: the window starts earlier
      else
        ac_step(hd, right);
    }
  } else if (b & 0x08) {
    if (ext) {
      hd->fw = (b >> 2) & 1;
      hd->bw = (b >> 1) & 1;
      hd->nw = b & 1;
    } else {
      hd->display = (b >> 2) & 1;
      hd->cursor = (b >> 1) & 1;
      hd->blink = b & 1;
    }
  } else if (b & 0x04) {
    if (!ext) {
      hd->id = (b >> 1) & 1;
      hd->s = b & 1;
    }
  } else if (b & 0x02) {
    // Home leaves DDRAM and the entry mode alone, while clear below also blanks DDRAM and sets I/D
    // to increment; S survives both.
    hd->ac = 0;
    hd->ac_cgram = 0;
    hd->shift = 0;
    ns = tm.home_ns;
  } else if (b & 0x01) {
    memset(hd->ddram, 0x20, sizeof hd->ddram);
    hd->ac = 0;
    hd->ac_cgram = 0;
    hd->id = 1;
    hd->shift = 0;
    ns = tm.clear_ns;
  }
  // Anything but a function set ends the reset sequence. after_fset lets exec_data recognise a
  // byte sent right after a function set.
  if (!fset) hd->init_done = 1;
  hd->after_fset = fset;
  return ns;
}

static uint32_t exec_data(SIM_HD *hd, uint8_t b) {
  // Data right after a function set is a brightness level here: 0 to 3 from the low two bits, with
  // neither RAM nor address counter touched.
  if (hd->cfg.noritake && hd->after_fset) {
    hd->brightness = b & 3;
    hd->after_fset = 0;
    return hd->cfg.timing.exec_ns;
  }
  hd->after_fset = 0;
  hd->init_done = 1;
  if (hd->ac_cgram) {
    hd->cgram[hd->ac & 0x3f] = b;
  } else {
    hd->ddram[hd->ac & 0x7f] = b;
    // With S set the window follows the direction of I/D; CGRAM writes never shift it.
    if (hd->s) shift_by(hd, hd->id ? 1 : -1);
  }
  ac_step(hd, hd->id);
  return hd->cfg.timing.data_ns;
}

static void emit(SIM_HD *hd, const SIM_HD_EVENT &ev) {
  if (hd->hook) hd->hook(hd->hook_ctx, &ev);
}

// Unlike in sim_hd_busy, a stuck busy flag does not count here: it shows in reads, yet writes are
// judged as if the controller were idle.
static int busy_for_timing(const SIM_HD *hd, uint64_t t) {
  return !hd->cfg.ignore_busy && !hd->cfg.busy_stuck && t < hd->busy_until;
}

static void set_busy(SIM_HD *hd, uint64_t t, uint32_t ns) {
  if (!hd->cfg.ignore_busy) hd->busy_until = t + ns;
}

static void complete_write(SIM_HD *hd, uint64_t t, int rs, uint8_t b, int busy) {
  // Built before the byte runs, so the event carries the RE state the byte was decoded with.
  SIM_HD_EVENT ev{t, hd->index, rs ? SIM_HD_DATA : SIM_HD_INSTR, b, hd->re, busy, 0};
  if (busy) {
    violation(hd, t, "write %s 0x%02x while busy (%.3f us left)", rs ? "data" : "instruction",
              b, left_us(hd, t));
    ev.dropped = hd->cfg.drop_when_busy;
    // the host sent it: a lost first function set still counts in the reset sequence
    if (ev.dropped && !rs && (b & 0xe0) == 0x20 && !hd->init_done) hd->init_count++;
  }
  if (!ev.dropped) set_busy(hd, t, rs ? exec_data(hd, b) : exec_instr(hd, b));
  emit(hd, ev);
}

static uint8_t read_value(const SIM_HD *hd, uint64_t t, int rs) {
  // Busy flag in bit 7 above the address counter: busy with AC 0x45 reads as 0xc5.
  if (!rs) return (uint8_t)((sim_hd_busy(hd, t) ? 0x80 : 0) | (hd->ac & (hd->ac_cgram ? 0x3f : 0x7f)));
  return hd->ac_cgram ? hd->cgram[hd->ac & 0x3f] : hd->ddram[hd->ac & 0x7f];
}

static void complete_read(SIM_HD *hd, uint64_t t, int rs, uint8_t v) {
  SIM_HD_EVENT ev{t, hd->index, rs ? SIM_HD_READ_DATA : SIM_HD_READ_BUSY, v, hd->re, 0, 0};
  // Reading the busy flag is allowed at any time and changes no state; a data read steps the
  // counter and takes time like a write.
  if (rs) {
    int busy = busy_for_timing(hd, t);
    if (busy) {
      violation(hd, t, "read data while busy (%.3f us left)", left_us(hd, t));
      ev.violation = 1;
      ev.dropped = hd->cfg.drop_when_busy;
    }
    if (!ev.dropped) {
      ac_step(hd, hd->id);  // reading never shifts the display
      hd->after_fset = 0;
      set_busy(hd, t, hd->cfg.timing.data_ns);
    }
  }
  emit(hd, ev);
}

static void latch(SIM_HD *hd, uint64_t t, int rs, int rw, uint8_t db) {
  if (!rw) {
    int busy = busy_for_timing(hd, t);
    if (hd->dl) {
      complete_write(hd, t, rs, db, busy);
      return;
    }
    if (!hd->nibble) {
      if (busy) {
        violation(hd, t, "write %s high nibble 0x%x while busy (%.3f us left)",
                  rs ? "data" : "instruction", db >> 4, left_us(hd, t));
        // A dropped high nibble is not remembered, so the next nibble is taken as a high one and
        // host and controller are out of step.
        if (hd->cfg.drop_when_busy) return;
      }
      hd->hi = db >> 4;
      hd->hi_busy = busy;
      hd->nibble = 1;
      return;
    }
    // High nibble first: 0x4 and then 0x1 on D4-D7 make 0x41.
    uint8_t b = (uint8_t)((hd->hi << 4) | (db >> 4));
    hd->nibble = 0;
    if (hd->hi_busy) {
      // already counted at the high nibble; execute as the configuration says
      SIM_HD_EVENT ev{t, hd->index, rs ? SIM_HD_DATA : SIM_HD_INSTR, b, hd->re, 1, 0};
      set_busy(hd, t, rs ? exec_data(hd, b) : exec_instr(hd, b));
      emit(hd, ev);
      return;
    }
    complete_write(hd, t, rs, b, 0);
    return;
  }
  // read: the controller drove the lines while E was high
  uint8_t v = read_value(hd, t, rs);
  // Without read_pairs each strobe in 4-bit mode counts as a whole read and leaves the nibble
  // state alone.
  if (hd->dl || !hd->cfg.read_pairs) {
    complete_read(hd, t, rs, v);
    return;
  }
  if (!hd->nibble) {
    hd->nibble = 1;
    hd->hi = v >> 4;
    hd->hi_busy = 0;
    return;
  }
  hd->nibble = 0;
  complete_read(hd, t, rs, (uint8_t)((hd->hi << 4) | (v & 0x0f)));
}

void sim_hd_init(SIM_HD *hd, const SIM_HD_CONFIG *cfg, int index) {
  *hd = SIM_HD{};
  if (cfg) hd->cfg = *cfg;
  hd->index = index;
  reset_state(hd);
  // Starts ready for use, without the power-up time that sim_hd_power applies.
  hd->powered = 1;
  hd->busy_until = 0;
}

void sim_hd_power(SIM_HD *hd, int on, uint64_t t_ns) {
  if (!on) {
    hd->powered = 0;
    return;
  }
  if (hd->powered) return;
  reset_state(hd);
  hd->powered = 1;
  // t_rise and t_fall are stale after a power cycle; with edges at 0 the hold and cycle checks
  // wait for a first edge.
  hd->edges = 0;
  hd->busy_until = hd->cfg.ignore_busy ? 0 : t_ns + hd->cfg.timing.powerup_ns;
}

void sim_hd_pins(SIM_HD *hd, uint64_t t, int rs, int rw, int e, uint8_t db) {
  rs = !!rs;
  rw = !!rw;
  e = !!e;
  int ors = hd->rs, orw = hd->rw, oe = hd->e;
  uint8_t odb = hd->db;
  // Levels are kept even without power, so that the first comparison after power-on sees real
  // changes.
  hd->rs = rs;
  hd->rw = rw;
  hd->e = e;
  hd->db = db;
  if (!hd->powered) return;

  const SIM_HD_TIMING &tm = hd->cfg.timing;
  int check = hd->cfg.check_bus_timing;
  // In 4-bit mode D0-D3 are ignored, so their changes do not count for set-up or hold.
  uint8_t dmask = hd->dl ? 0xff : 0xf0;
  int ctl_changed = rs != ors || rw != orw;
  int data_changed = ((db ^ odb) & dmask) != 0;
  if (ctl_changed) {
    if (check && oe && e)
      violation(hd, t, "RS/RW changed while E high");
    else if (check && hd->edges && !oe && t - hd->t_fall < tm.h_ns)
      violation(hd, t, "RS/RW hold %llu ns after E fell (min %u)",
                (unsigned long long)(t - hd->t_fall), tm.h_ns);
    hd->t_ctl = t;
  }
  if (data_changed) {
    // The old RW level limits this to writes; during a read the host does not drive the data
    // lines.
    if (check && hd->edges && !oe && !orw && t - hd->t_fall < tm.h_ns)
      violation(hd, t, "data hold %llu ns after E fell (min %u)",
                (unsigned long long)(t - hd->t_fall), tm.h_ns);
    hd->t_data = t;
  }
  if (e && !oe) {
    // When RS or RW moves in the same call as E, t_ctl has just become t, so that case is reported
    // as 0 ns by its own branch.
    if (check && t - hd->t_ctl < tm.as_ns && !ctl_changed)
      violation(hd, t, "RS/RW set-up %llu ns before E rose (min %u)",
                (unsigned long long)(t - hd->t_ctl), tm.as_ns);
    else if (check && ctl_changed)
      violation(hd, t, "RS/RW set-up 0 ns before E rose (min %u)", tm.as_ns);
    if (check && hd->edges && t - hd->t_rise < tm.cyc_e_ns)
      violation(hd, t, "enable cycle %llu ns (min %u)", (unsigned long long)(t - hd->t_rise),
                tm.cyc_e_ns);
    hd->t_rise = t;
    hd->edges++;
  } else if (!e && oe) {
    if (check && t - hd->t_rise < tm.pw_eh_ns)
      violation(hd, t, "enable pulse %llu ns (min %u)", (unsigned long long)(t - hd->t_rise),
                tm.pw_eh_ns);
    if (check && !orw && (data_changed || t - hd->t_data < tm.dsw_ns))
      violation(hd, t, "data set-up %llu ns before E fell (min %u)",
                data_changed ? 0ULL : (unsigned long long)(t - hd->t_data), tm.dsw_ns);
    hd->t_fall = t;
    hd->edges++;
    // lines that change together with E are taken at their old levels
    latch(hd, t, ors, orw, odb);
  }
}

uint8_t sim_hd_drive(const SIM_HD *hd, uint64_t t, uint8_t *value) {
  *value = 0;
  if (!hd->powered || !hd->rw || !hd->e) return 0;
  uint8_t v = read_value(hd, t, hd->rs);
  if (hd->dl) {
    *value = v;
    return 0xff;
  }
  // On the second strobe of a pair the low half moves up to D4-D7: 0xc5 is shown as 0xc0, then
  // 0x50.
  int low = hd->cfg.read_pairs && hd->nibble;
  *value = (uint8_t)(low ? (v << 4) : (v & 0xf0));
  return 0xf0;
}

int sim_hd_busy(const SIM_HD *hd, uint64_t t) {
  if (hd->cfg.busy_stuck) return 1;
  return !hd->cfg.ignore_busy && t < hd->busy_until;
}

void sim_hd_glyph(const SIM_HD *hd, int code, uint8_t rows[8]) {
  // Codes 8 to 15 repeat 0 to 7: code 9 reads CGRAM bytes 8 to 15.
  int g = code & 7;
  for (int r = 0; r < 8; r++) rows[r] = hd->cgram[g * 8 + r] & 0x1f;
}

// Must test the bits in the same order as exec_instr, or the text would name another instruction
// than the one run. re matters only together with hd66712.
std::string sim_hd_describe(uint8_t b, int re, int hd66712) {
  char buf[64];
  int ext = hd66712 && re;
  if (b & 0x80)
    snprintf(buf, sizeof buf, ext ? "scroll quantity 0x%02x" : "set DDRAM 0x%02x", b & 0x7f);
  else if (b & 0x40)
    snprintf(buf, sizeof buf, ext ? "set SEGRAM 0x%02x" : "set CGRAM 0x%02x", b & 0x3f);
  else if (b & 0x20) {
    if (hd66712)
      snprintf(buf, sizeof buf, "function DL=%d N=%d RE=%d", (b >> 4) & 1, (b >> 3) & 1, (b >> 2) & 1);
    else
      snprintf(buf, sizeof buf, "function DL=%d N=%d F=%d", (b >> 4) & 1, (b >> 3) & 1, (b >> 2) & 1);
  } else if (b & 0x10) {
    if (ext)
      snprintf(buf, sizeof buf, "scroll enable 0x%x", b & 0x0f);
    else
      snprintf(buf, sizeof buf, "shift %s %s", (b & 0x08) ? "display" : "cursor",
               (b & 0x04) ? "right" : "left");
  } else if (b & 0x08) {
    if (ext)
      snprintf(buf, sizeof buf, "ext function FW=%d B/W=%d NW=%d", (b >> 2) & 1, (b >> 1) & 1, b & 1);
    else
      snprintf(buf, sizeof buf, "display D=%d C=%d B=%d", (b >> 2) & 1, (b >> 1) & 1, b & 1);
  } else if (b & 0x04) {
    if (ext)
      snprintf(buf, sizeof buf, "entry BID=%d", b & 1);
    else
      snprintf(buf, sizeof buf, "entry I/D=%d S=%d", (b >> 1) & 1, b & 1);
  } else if (b & 0x02)
    snprintf(buf, sizeof buf, "home");
  else if (b & 0x01)
    snprintf(buf, sizeof buf, "clear");
  else
    snprintf(buf, sizeof buf, "no instruction");
  return buf;
}

std::string sim_hd_state(const SIM_HD *hd) {
  char buf[200];
  snprintf(buf, sizeof buf,
           "%s%d-bit %s D=%d C=%d B=%d I/D=%d S=%d AC=%s 0x%02x shift=%d%s%s, %lu violation(s)",
           hd->powered ? "" : "unpowered ", hd->dl ? 8 : 4,
           (hd->cfg.hd66712 && hd->nw) ? "4-line" : hd->n ? "2-line"
                                                          : "1-line",
           hd->display,
           hd->cursor, hd->blink, hd->id, hd->s, hd->ac_cgram ? "CG" : "DD", hd->ac, hd->shift,
           hd->re ? " RE" : "", hd->nibble ? " mid-byte" : "", hd->violations);
  std::string s = buf;
  if (hd->brightness >= 0) {
    // buf can be reused because s already holds a copy of its text.
    snprintf(buf, sizeof buf, ", brightness %d", hd->brightness);
    s += buf;
  }
  return s;
}

void sim_hd_clear_violations(SIM_HD *hd) {
  hd->violations = 0;
  hd->vlist.clear();
}

uint64_t sim_monotonic_ns(void *) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before the multiplication so that a 32-bit time_t cannot overflow.
  return (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
}
