#pragma once

// Whether this processor runs NEON, the 128-bit vector instructions of ARM:
// always on AArch64; on 32-bit ARM where the kernel's hardware capabilities
// report it (every Raspberry Pi from the Pi 2 on, not the ARM1176 of a Pi
// Zero or a Pi 1); never on any other processor.
bool processor_has_neon();
