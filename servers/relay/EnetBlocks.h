#pragma once

// Memory for ENet's small blocks (packets, their data, queued commands and
// acknowledgements: almost all under 256 bytes). Under load ENet makes and frees
// hundreds of them per loop turn, more than malloc's per-thread cache holds, so freed
// blocks are kept on free lists by size instead (per thread, bounded), and larger
// ones go to malloc as before.

namespace relay {

// Initializes ENet with these allocation functions; true on success. Process-wide,
// before any other ENet call (later calls return the first result).
bool InitializeEnetWithBlockPool();

}  // namespace relay
