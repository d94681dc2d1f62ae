#include "sonde/dwpt_to_wvmr.h"

#include <cmath>

namespace sonde {

float dwptToWvmr(float pressure, float dewpoint) {
    // Written so that NaN inputs fail the test too.
    if (!(pressure > 0.0f) || !(dewpoint > 0.0f)) return -32768.0f;
    double t = static_cast<double>(dewpoint) - zero_celsius_k;
    // Saturation vapour pressure over water at the dewpoint, in hPa.
    float e = static_cast<float>(magnus_e0_hpa * std::exp((t / (t + magnus_b_celsius)) * magnus_a));
    float d = pressure - e;
    return static_cast<float>(epsilon_g_per_kg * static_cast<double>(e) / static_cast<double>(d));
}

}  // namespace sonde
