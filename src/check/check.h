// velmora-check: reads a configuration file with the daemon's own reader, parser and
// function table and reports what would stop or spoil a start, each with its line and fix.
// It never opens a device, starts a worker or connects.
#pragma once
#include <stdio.h>

/// Checks file and writes one line per finding to out. Returns the exit status:
/// 0 clean, 1 errors, 2 warnings only when warnings_fail is set (else 0).
int check_file(const char *file, FILE *out, int warnings_fail);
