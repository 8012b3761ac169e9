// Rows that move bytes from the benchmark's sources on loopback: through the proxy layer against plain Winsock
// through the same proxy, a KPX session through the gateway against plain Winsock through a relay that writes in the
// gateway's frame size (from a smaller source), and TLS receive against plain Winsock, all reading 4096 bytes at a
// time. The ports and the sizes come from scripts/bench, in the environment or on standard input.
#pragma once

namespace bench {

// False when the sources are missing.
bool NetworkRows();

}  // namespace bench
