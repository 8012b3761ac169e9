// Rows that move bytes from the benchmark's sources on loopback: through the proxy layer against plain Winsock
// through the same proxy, and TLS receive against plain Winsock reading 4096 bytes at a time. The ports and the
// size come from scripts/bench in the environment.
#pragma once

namespace bench {

void NetworkRows();

}  // namespace bench
