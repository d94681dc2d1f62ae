#pragma once

namespace sonde {

// Water vapour mixing ratio (g/kg) from a pressure (hPa) and a dewpoint (K), or
// -32768.0 when either input is not greater than 0. Outside the physical range
// the result is whatever the arithmetic gives (infinite, negative or NaN).
float dwptToWvmr(float pressure, float dewpoint);

}  // namespace sonde
