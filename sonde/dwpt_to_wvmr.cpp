#include "sonde/dwpt_to_wvmr.h"

#include <cmath>

namespace sonde {

float dwptToWvmr(float pressure, float dewpoint) {
    // Written so that NaN inputs fail the test too.
    if (!(pressure > 0.0f) || !(dewpoint > 0.0f)) return -32768.0f;
    double t = static_cast<double>(dewpoint) - 273.15;
    // Saturation vapour pressure over water at the dewpoint, in hPa.
    float e = static_cast<float>(6.1078 * std::exp((t / (t + 238.3)) * 17.2694));
    float d = pressure - e;
    return static_cast<float>(622.0 * static_cast<double>(e) / static_cast<double>(d));
}

}  // namespace sonde
