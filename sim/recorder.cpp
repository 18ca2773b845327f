/*
 * Collects bus events through the module's hook and counts them or prints them as text. The hook
 * gets the recorder's address as its context, so the recorder must stay in place for as long as
 * the hook is installed.
 */
#include "sim/recorder.h"

#include <cstdio>

static void on_event(void *ctx, const SIM_HD_EVENT *ev) {
  SIM_RECORDER *r = static_cast<SIM_RECORDER *>(ctx);
  // When full, the earliest events are kept and newer ones only raise lost.
  if (r->ev.size() < r->limit)
    r->ev.push_back(*ev);
  else
    r->lost++;
}

void sim_rec_attach(SIM_RECORDER *r, SIM_LCD *lcd) {
  r->lcd = lcd;
  sim_rec_clear(r);
  sim_lcd_set_hook(lcd, on_event, r);
}

void sim_rec_clear(SIM_RECORDER *r) {
  r->ev.clear();
  r->lost = 0;
}

size_t sim_rec_count(const SIM_RECORDER *r, int kind, int ctrl) {
  size_t n = 0;
  for (const SIM_HD_EVENT &e : r->ev)
    if ((!kind || e.kind == kind) && (ctrl < 0 || e.ctrl == ctrl)) n++;
  return n;
}

std::string sim_rec_text(const SIM_RECORDER *r, int with_time) {
  std::string s;
  char buf[96];
  // Times count from the first event kept, so 41000 ns after it prints as +41.000us.
  uint64_t t0 = r->ev.empty() ? 0 : r->ev[0].t_ns;
  for (const SIM_HD_EVENT &e : r->ev) {
    if (with_time) {
      snprintf(buf, sizeof buf, "+%.3fus ", (double)(e.t_ns - t0) / 1000.0);
      s += buf;
    }
    // The range check guards the hd index; without a module the plain decoding is used.
    int hd66712 = r->lcd && e.ctrl >= 0 && e.ctrl < 4 && r->lcd->hd[e.ctrl].cfg.hd66712;
    switch (e.kind) {
    case SIM_HD_INSTR:
      snprintf(buf, sizeof buf, "c%d I 0x%02x %s", e.ctrl, e.value,
               sim_hd_describe(e.value, e.re, hd66712).c_str());
      break;
    case SIM_HD_DATA:
      if (e.value >= 0x20 && e.value < 0x7f)
        snprintf(buf, sizeof buf, "c%d D 0x%02x '%c'", e.ctrl, e.value, e.value);
      else
        snprintf(buf, sizeof buf, "c%d D 0x%02x", e.ctrl, e.value);
      break;
    case SIM_HD_READ_BUSY:
      // Bit 7 is the busy flag, the rest the address: 0x85 prints busy=1 AC=0x05.
      snprintf(buf, sizeof buf, "c%d R busy=%d AC=0x%02x", e.ctrl, e.value >> 7, e.value & 0x7f);
      break;
    default:
      snprintf(buf, sizeof buf, "c%d R data 0x%02x", e.ctrl, e.value);
      break;
    }
    s += buf;
    if (e.dropped)
      s += " (dropped: busy)";
    else if (e.violation)
      s += " (while busy)";
    s += '\n';
  }
  return s;
}
