#pragma once

namespace sonde {

// The constants of the conversion. The saturation vapour pressure over water at a
// temperature of t degrees Celsius (the Magnus formula), in hPa:
//   e = magnus_e0_hpa * exp(t / (t + magnus_b_celsius) * magnus_a)
// and the mixing ratio at pressure p (hPa), in g/kg: epsilon_g_per_kg * e / (p - e).
inline constexpr double magnus_e0_hpa = 6.1078;
inline constexpr double magnus_a = 17.2694;
inline constexpr double magnus_b_celsius = 238.3;
inline constexpr double epsilon_g_per_kg = 622.0;  // the ratio of the molar masses, per mille
inline constexpr double zero_celsius_k = 273.15;   // 0 degrees Celsius in kelvin

// Water vapour mixing ratio (g/kg) from a pressure (hPa) and a dewpoint (K), or
// -32768.0 when either input is not greater than 0. Outside the physical range
// the result is whatever the arithmetic gives (infinite, negative or NaN).
float dwptToWvmr(float pressure, float dewpoint);

}  // namespace sonde
