// What the daemon keeps resident. Start-up runs code and reads constants (the
// configuration parser, every plugin's init, the driver's set-up) that the main loop
// never needs again; the kernel keeps those pages mapped, and nearby ones with them.
#pragma once

/// Unmaps every page of the read-only file mappings (code and constants of the daemon
/// and its libraries) that holds nothing but the file's own bytes, and hands the free
/// heap back. What runs next is mapped again from the page cache on first use, so the
/// process keeps only what the main loop touches. Returns the kB released, -1 when
/// /proc/self/smaps cannot be read.
long footprint_release();
