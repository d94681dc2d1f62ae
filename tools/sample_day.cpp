#include "tools/sample_day.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

#include "sonde/decode_sounding.h"
#include "sonde/dwpt_to_wvmr.h"
#include "sonde/level_profile.h"
#include "tools/sample_stations.h"

namespace sonde {

namespace {

// ---------------------------------------------------------------------------
// Word numbers, from the converter's variable table: the first word of a
// per-sounding variable, and a level variable's word at standard or significant
// level 0.

constexpr int wordOf(Var var) {
    return recordWordOf(var);
}
constexpr int stdWord(Var var) {
    return standardLevelWord(var);
}
constexpr int sigWord(Var var) {
    return significantLevelWord(var);
}

// ---------------------------------------------------------------------------
// Word encodings

// A value rounded into a record word; never the missing word by accident.
std::int16_t word(double value) {
    if (!std::isfinite(value)) return missing_word;
    return static_cast<std::int16_t>(std::clamp(std::lround(value), -32767L, 32767L));
}

// The word of a value when it fits a 16-bit word once rounded, else the missing word.
std::int16_t wordIfFits(double value) {
    if (!std::isfinite(value)) return missing_word;
    long rounded = std::lround(value);
    // The limits themselves are left out too: a word at the limit reads as saturated.
    return rounded < -32766 || rounded > 32766 ? missing_word : static_cast<std::int16_t>(rounded);
}

// Tenths of a degree Celsius of a temperature in kelvin, for the kelvin rule with offset k.
std::int16_t kelvinWord(double kelvin, double offset) {
    return word((kelvin - offset) * 10.0);
}

constexpr double temp_offset = 273.13;        // temperatures
constexpr double background_offset = 273.12;  // GFS forecast background temperatures

constexpr double gas_constant = 287.05;  // J/(kg K), dry air
constexpr double gravity = 9.80665;
constexpr double knots_per_mps = 1.943844;
constexpr double deg = std::numbers::pi / 180.0;

// ---------------------------------------------------------------------------
// Random helpers

using Rng = std::mt19937_64;

double uniform(Rng& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}
double normal(Rng& rng, double sigma) {
    return std::normal_distribution<double>(0.0, sigma)(rng);
}
bool chance(Rng& rng, double p) {
    return uniform(rng, 0.0, 1.0) < p;
}
int integer(Rng& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A small code drawn from weights: weights[i] is the weight of code i.
template <std::size_t N>
int weightedCode(Rng& rng, const std::array<double, N>& weights) {
    double total = 0;
    for (double w : weights) total += w;
    double pick = uniform(rng, 0.0, total);
    for (std::size_t i = 0; i < N; ++i) {
        if (pick < weights[i]) return static_cast<int>(i);
        pick -= weights[i];
    }
    return static_cast<int>(N - 1);
}

// A flag word: the code, or (with probability p_missing) the missing word.
std::int16_t flagWord(Rng& rng, int code, double p_missing = 0.03) {
    return chance(rng, p_missing) ? missing_word : static_cast<std::int16_t>(code);
}

// Quality markers of observed values: mostly good (1, 2), a few suspect or rejected.
std::int16_t qualityMarker(Rng& rng) {
    static constexpr std::array<int, 6> codes = {1, 2, 0, 3, 9, 15};
    static constexpr std::array<double, 6> weights = {70, 18, 5, 4, 2, 1};
    return static_cast<std::int16_t>(codes[static_cast<std::size_t>(weightedCode(rng, weights))]);
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// ---------------------------------------------------------------------------
// Thermodynamics, with the constants the converter's moisture conversion uses.

double saturationPressure(double celsius) {
    return magnus_e0_hpa * std::exp(celsius / (celsius + magnus_b_celsius) * magnus_a);
}

// Dewpoint (degrees C) of air at `celsius` with relative humidity `rh` percent.
double dewpointCelsius(double celsius, double rh) {
    double a = std::log(rh / 100.0 * saturationPressure(celsius) / magnus_e0_hpa) / magnus_a;
    return magnus_b_celsius * a / (1.0 - a);
}

double mixingRatio(double pressure, double dewpoint_celsius) {
    double e = saturationPressure(dewpoint_celsius);
    return epsilon_g_per_kg * e / (pressure - e);
}

// ---------------------------------------------------------------------------
// The atmosphere of one sounding: a standard-atmosphere-like temperature
// profile (constant lapse rate to the tropopause, a stratosphere warming with
// height) with smooth and level-to-level noise, a relative-humidity profile, a
// jet-shaped wind profile and hydrostatic heights, all as functions of pressure.

struct SiteTraits {
    int elevation;  // m
    int instrument_type;
    int report_type;
    int terrain;
    int radiation_correction_code;
    bool suan, gcos, gruan;
    double moisture_top;  // hPa: dewpoints are reported up to this pressure
};

SiteTraits siteTraits(const std::string& station_id, float latitude, float longitude) {
    Rng site(fnv1a(station_id) ^ static_cast<std::uint64_t>(std::lround(latitude * 1000.0)) ^
             (static_cast<std::uint64_t>(std::lround(longitude * 1000.0)) << 24));
    SiteTraits traits{};
    double height = std::exponential_distribution<double>(1.0 / 380.0)(site);
    traits.elevation = static_cast<int>(std::min(height, 3650.0));
    static constexpr std::array<int, 10> instruments = {141, 123, 124, 80,  79,
                                                        87,  52,  152, 177, 142};
    static constexpr std::array<double, 10> instrument_share = {25, 20, 8, 10, 8, 7, 6, 6, 5, 5};
    traits.instrument_type =
        instruments[static_cast<std::size_t>(weightedCode(site, instrument_share))];
    traits.report_type = chance(site, 0.9) ? 120 : 132;
    traits.terrain = integer(site, 0, 4);
    traits.radiation_correction_code = integer(site, 0, 7);
    traits.gcos = chance(site, 0.25);
    traits.suan = chance(site, 0.4);
    traits.gruan = traits.gcos && chance(site, 0.2);
    static constexpr std::array<double, 5> tops = {300, 250, 200, 150, 100};
    static constexpr std::array<double, 5> top_share = {35, 15, 10, 5, 35};
    traits.moisture_top = tops[static_cast<std::size_t>(weightedCode(site, top_share))];
    return traits;
}

struct Atmosphere {
    double latitude, longitude;
    double surface_pressure, surface_height, surface_temp;  // hPa, m, K
    double lapse_exponent;                                  // R * lapse / g
    double tropopause_pressure, tropopause_temp;
    double strat_warming;  // K per unit of ln p above the tropopause
    double inversion;      // K of surface cooling (night-time inversion), 0 when none
    double noise_amp[2], noise_freq[2], noise_phase[2];
    double rh_surface, rh_exponent, rh_amp, rh_phase;
    double u0, v0, jet_u, jet_v, jet_pressure, strat_u;
    double top_pressure;  // the balloon burst
    double moisture_top;  // hPa
    // Heights on a grid of ln p, integrated hydrostatically from the surface.
    static constexpr int grid_points = 160;
    double ln_p_first, ln_p_step;
    std::array<double, grid_points> grid_height;
};

double smoothTemperature(const Atmosphere& air, double p) {
    double t;
    if (p >= air.tropopause_pressure) {
        t = air.surface_temp * std::pow(p / air.surface_pressure, air.lapse_exponent);
    } else {
        double above = std::log(air.tropopause_pressure / p);
        double upper = std::max(0.0, std::log(20.0 / p));
        // A stratosphere no warmer than the real one: from at most 216 K at the
        // tropopause to at most 232 K aloft, so that the 10 hPa surface lies
        // between about 28.5 and 32 km, as it does.
        t = std::min(
            std::min(air.tropopause_temp, 216.0) + air.strat_warming * above + 8.0 * upper * upper,
            232.0);
    }
    double depth = air.surface_pressure - p;
    if (air.inversion > 0 && depth < 60 && depth > -60)
        t -= air.inversion * (1.0 - std::abs(depth) / 60.0);
    double lp = std::log(p);
    for (int k = 0; k < 2; ++k)
        t += air.noise_amp[k] * std::sin(air.noise_freq[k] * lp + air.noise_phase[k]);
    return t;
}

double relativeHumidity(const Atmosphere& air, double p) {
    if (p < air.tropopause_pressure) return 3.0;
    double rh = air.rh_surface * std::pow(p / air.surface_pressure, air.rh_exponent) +
                air.rh_amp * std::sin(6.0 * std::log(p) + air.rh_phase);
    return std::clamp(rh, 4.0, 97.0);
}

struct Wind {
    double u, v;  // m/s
};

Wind windAt(const Atmosphere& air, double p) {
    double x = std::log(p / air.jet_pressure) / 0.45;
    double jet = std::exp(-0.5 * x * x);
    double strat = p < 30 ? std::log(30.0 / p) : 0.0;
    double near_ground = std::min(1.0, (air.surface_pressure - p + 30.0) / 150.0);
    return {(air.u0 + air.jet_u * jet) * std::max(0.3, near_ground) + air.strat_u * strat,
            (air.v0 + air.jet_v * jet) * std::max(0.3, near_ground)};
}

double heightAt(const Atmosphere& air, double p) {
    double x = (std::log(p) - air.ln_p_first) / air.ln_p_step;
    x = std::clamp(x, 0.0, static_cast<double>(Atmosphere::grid_points - 1));
    auto i = std::min(static_cast<int>(x), Atmosphere::grid_points - 2);
    double f = x - i;
    return air.grid_height[static_cast<std::size_t>(i)] * (1 - f) +
           air.grid_height[static_cast<std::size_t>(i + 1)] * f;
}

int dayOfYear(int yyyymmdd) {
    using namespace std::chrono;
    year_month_day ymd{year{yyyymmdd / 10000}, month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                       day{static_cast<unsigned>(yyyymmdd % 100)}};
    year_month_day first{ymd.year(), January, day{1}};
    return static_cast<int>((sys_days{ymd} - sys_days{first}).count()) + 1;
}

Atmosphere makeAtmosphere(Rng& rng, const SiteTraits& site, double latitude, double longitude,
                          int yyyymmdd, bool night) {
    Atmosphere air{};
    air.latitude = latitude;
    air.longitude = longitude;
    double abs_lat = std::abs(latitude);
    air.surface_height = site.elevation;
    air.surface_pressure =
        1013.25 * std::pow(1.0 - 2.25577e-5 * site.elevation, 5.25588) + normal(rng, 7.0);
    double season = -15.0 * (latitude / 90.0) *
                    std::cos(2.0 * std::numbers::pi * (dayOfYear(yyyymmdd) - 15) / 365.25);
    air.surface_temp = std::clamp(301.0 - 0.5 * abs_lat + season - 0.0065 * site.elevation +
                                      normal(rng, 3.0) - (night ? 2.0 : 0.0),
                                  228.0, 318.0);
    double lapse = 6.5 - 2.0 * abs_lat / 90.0 + normal(rng, 0.25);  // K/km
    air.lapse_exponent = gas_constant * lapse / 1000.0 / gravity;
    air.tropopause_pressure = std::clamp(100.0 + 2.3 * abs_lat + normal(rng, 18.0), 85.0, 380.0);
    air.tropopause_temp =
        air.surface_temp *
        std::pow(air.tropopause_pressure / air.surface_pressure, air.lapse_exponent);
    air.strat_warming = 4.0 + 6.0 * (1.0 - abs_lat / 90.0);
    air.inversion = night && chance(rng, 0.4) ? uniform(rng, 1.5, 7.0) : 0.0;
    for (int k = 0; k < 2; ++k) {
        air.noise_amp[k] = uniform(rng, 0.3, k == 0 ? 1.8 : 0.9);
        air.noise_freq[k] = uniform(rng, k == 0 ? 2.0 : 6.0, k == 0 ? 4.0 : 11.0);
        air.noise_phase[k] = uniform(rng, 0.0, 2.0 * std::numbers::pi);
    }
    air.rh_surface = uniform(rng, 50.0, 95.0);
    air.rh_exponent = uniform(rng, 0.8, 2.5);
    air.rh_amp = uniform(rng, 3.0, 20.0);
    air.rh_phase = uniform(rng, 0.0, 2.0 * std::numbers::pi);
    double jet_strength = 42.0 * std::exp(-std::pow((abs_lat - 40.0) / 22.0, 2)) + 6.0;
    air.u0 = normal(rng, 4.0);
    air.v0 = normal(rng, 4.0);
    air.jet_u = jet_strength + normal(rng, 6.0);
    air.jet_v = normal(rng, 8.0);
    air.jet_pressure = air.tropopause_pressure * uniform(rng, 1.0, 1.35);
    air.strat_u = normal(rng, 6.0);

    double top = uniform(rng, 0.0, 1.0);
    if (top < 0.85)
        air.top_pressure = std::exp(uniform(rng, std::log(5.0), std::log(30.0)));
    else if (top < 0.96)
        air.top_pressure = uniform(rng, 30.0, 120.0);
    else if (top < 0.985)
        air.top_pressure = uniform(rng, 150.0, 400.0);
    else
        air.top_pressure = uniform(rng, 450.0, 600.0);  // balloon lost in the lower troposphere
    air.moisture_top = std::max(site.moisture_top, air.top_pressure);

    // Hydrostatic heights from the surface, both up and down the ln p grid.
    air.ln_p_first = std::log(1100.0);
    air.ln_p_step = (std::log(1.0) - air.ln_p_first) / (Atmosphere::grid_points - 1);
    double surface_x = (std::log(air.surface_pressure) - air.ln_p_first) / air.ln_p_step;
    auto s = static_cast<std::size_t>(
        std::clamp(static_cast<int>(surface_x), 0, Atmosphere::grid_points - 2));
    auto lnpAt = [&](std::size_t i) {
        return air.ln_p_first + air.ln_p_step * static_cast<double>(i);
    };
    auto layer = [&](double lp_lower, double lp_upper) {  // thickness from lp_lower up to lp_upper
        double t_mean = 0.5 * (smoothTemperature(air, std::exp(lp_lower)) +
                               smoothTemperature(air, std::exp(lp_upper)));
        return gas_constant * t_mean / gravity * (lp_lower - lp_upper);
    };
    double ln_ps = std::log(air.surface_pressure);
    air.grid_height[s + 1] = air.surface_height + layer(ln_ps, lnpAt(s + 1));
    air.grid_height[s] = air.surface_height - layer(lnpAt(s), ln_ps);
    for (std::size_t i = s + 2; i < Atmosphere::grid_points; ++i)
        air.grid_height[i] = air.grid_height[i - 1] + layer(lnpAt(i - 1), lnpAt(i));
    for (std::size_t i = s; i-- > 0;)
        air.grid_height[i] = air.grid_height[i + 1] - layer(lnpAt(i), lnpAt(i + 1));
    return air;
}

// ---------------------------------------------------------------------------
// The record's blocks

struct Observation {
    double temp;      // K, with level noise
    double dewpoint;  // degrees C, below the temperature
    double height;    // m
    Wind wind;
};

Observation observe(Rng& rng, const Atmosphere& air, double p) {
    Observation ob{};
    ob.temp = smoothTemperature(air, p) + normal(rng, 0.3);
    double celsius = ob.temp - zero_celsius_k;
    ob.dewpoint = std::min(dewpointCelsius(celsius, relativeHumidity(air, p)), celsius - 0.2);
    ob.height = heightAt(air, p);
    ob.wind = windAt(air, p);
    ob.wind.u += normal(rng, 1.0);
    ob.wind.v += normal(rng, 1.0);
    return ob;
}

void setWind(RecordData& record, int dir_word, int speed_word, Wind wind) {
    double speed = std::hypot(wind.u, wind.v) * knots_per_mps;
    long knots = std::lround(speed);
    long dir = 0;
    if (knots > 0) {
        dir = std::lround(std::atan2(-wind.u, -wind.v) / deg);
        if (dir <= 0) dir += 360;
    }
    record[static_cast<std::size_t>(dir_word)] = static_cast<std::int16_t>(dir);
    record[static_cast<std::size_t>(speed_word)] = static_cast<std::int16_t>(knots);
}

// Dewpoint and temperature words with the dewpoint strictly below the temperature.
std::int16_t dewpointWord(double dewpoint_celsius, std::int16_t temp_word) {
    std::int16_t w = word(dewpoint_celsius * 10.0);
    if (temp_word != missing_word) {
        // The temperature word holds tenths above 273.13 K, the dewpoint tenths above
        // 273.15 K: one tenth less keeps the dewpoint at least 0.08 K below.
        int limit = temp_word - 1;
        if (w > limit) w = static_cast<std::int16_t>(limit);
    }
    return w;
}

// CFSR and GFS background mixing ratios (thousandths of g/kg) near the observed ones.
std::int16_t modelMixingRatioWord(Rng& rng, const Atmosphere& air, double p, double temp) {
    double celsius = temp - zero_celsius_k;
    double rh = std::clamp(relativeHumidity(air, p) * (1.0 + normal(rng, 0.12)), 1.0, 100.0);
    // Dewpoints above 28 C are not seen: at most about 25 g/kg near the ground.
    double q = mixingRatio(p, std::min(dewpointCelsius(celsius, rh), 28.0));
    return word(std::max(q, 0.001) * 1000.0);
}

double driftHours(const Atmosphere& air, double height) {
    return std::max(0.0, height - air.surface_height) / 5.2 / 3600.0;  // about 5 m/s ascent
}

void setDrift(RecordData& record, const Atmosphere& air, int time_word, int lat_word, int lon_word,
              const Observation& ob) {
    double hours = driftHours(air, ob.height);
    // Carried by roughly half the wind at the level, on average over the ascent.
    double east_km = 0.5 * ob.wind.u * hours * 3.6;
    double north_km = 0.5 * ob.wind.v * hours * 3.6;
    double lat = air.latitude + north_km / 111.2;
    double lon = air.longitude + east_km / (111.2 * std::max(0.1, std::cos(air.latitude * deg)));
    if (lon > 180) lon -= 360;
    if (lon < -180) lon += 360;
    record[static_cast<std::size_t>(time_word)] = word(hours * 100.0);
    record[static_cast<std::size_t>(lat_word)] = word(std::clamp(lat, -90.0, 90.0) * 128.0);
    record[static_cast<std::size_t>(lon_word)] = word(lon * 128.0);
}

// The words both kinds of level end with: a quality marker for each reported value,
// the level's missing flag, and the reanalysis and forecast background values.
template <typename At>
void fillQualityAndModelWords(Rng& rng, At at, const Atmosphere& air, double p,
                              const Observation& ob) {
    if (at(Var::temperature) != missing_word) at(Var::temperature_qc_flag) = qualityMarker(rng);
    if (at(Var::water_vapor_mixing_ratio) != missing_word)
        at(Var::humidity_qc_flag) = qualityMarker(rng);
    if (at(Var::geopotential_height) != missing_word)
        at(Var::geopotential_height_qc_flag) = qualityMarker(rng);
    if (at(Var::wind_direction) != missing_word) at(Var::wind_qc_flag) = qualityMarker(rng);
    at(Var::level_missing_flag) = flagWord(rng, chance(rng, 0.02) ? 1 : 0, 0.02);
    at(Var::cfsr_reanalysis_temperature) = kelvinWord(ob.temp + normal(rng, 0.6), temp_offset);
    at(Var::cfsr_reanalysis_water_vapor_mixing_ratio) = modelMixingRatioWord(rng, air, p, ob.temp);
    at(Var::gfs_forecast_background_temperature) =
        kelvinWord(ob.temp + normal(rng, 1.0), background_offset);
    at(Var::gfs_forecast_background_water_vapor_mixing_ratio) =
        modelMixingRatioWord(rng, air, p, ob.temp);
}

// Standard levels: words 194 to 535 (18-word runs) and the background runs 2917 to 2952.
void fillStandardLevels(Rng& rng, RecordData& record, const Atmosphere& air, bool radcor) {
    for (std::size_t n = 0; n < std_level_pressures.size(); ++n) {
        double p = std_level_pressures[n];
        // Levels below the ground or above the burst, and a few lost ones, stay empty.
        if (p > air.surface_pressure || p < air.top_pressure || chance(rng, 0.02)) continue;
        auto at = [&](Var var) -> std::int16_t& {
            return record[static_cast<std::size_t>(stdWord(var)) + n];
        };
        Observation ob = observe(rng, air, p);

        at(Var::temperature) = chance(rng, 0.01) ? missing_word : kelvinWord(ob.temp, temp_offset);
        double correction = p < 200 ? uniform(rng, -1.2, 0.1) : normal(rng, 0.1);
        at(Var::radiation_corrected_temperature) =
            radcor ? kelvinWord(ob.temp + correction, temp_offset) : missing_word;
        at(Var::cfsr_forecast_temperature) = kelvinWord(ob.temp + normal(rng, 0.8), temp_offset);
        if (p >= air.moisture_top && !chance(rng, 0.03)) {
            at(Var::water_vapor_mixing_ratio) = dewpointWord(ob.dewpoint, at(Var::temperature));
            at(Var::radiation_corrected_water_vapor_mixing_ratio) =
                radcor ? dewpointWord(ob.dewpoint + normal(rng, 0.2),
                                      at(Var::radiation_corrected_temperature))
                       : missing_word;
        }
        at(Var::cfsr_forecast_water_vapor_mixing_ratio) =
            modelMixingRatioWord(rng, air, p, ob.temp);
        const int level = static_cast<int>(n);
        setDrift(record, air, stdWord(Var::balloon_drift_time_delta) + level,
                 stdWord(Var::balloon_drift_latitude) + level,
                 stdWord(Var::balloon_drift_longitude) + level, ob);
        // Whole metres up to 100 hPa (levels 0 to 10); from 70 hPa up the heights are
        // kept in tenths of a metre, which a 16-bit word holds only below 3276.7 m,
        // so those levels carry no height.
        at(Var::geopotential_height) =
            n <= 10 ? wordIfFits(ob.height) : wordIfFits(ob.height * 10.0);
        if (!chance(rng, 0.05))
            setWind(record, stdWord(Var::wind_direction) + level, stdWord(Var::wind_speed) + level,
                    ob.wind);

        fillQualityAndModelWords(rng, at, air, p, ob);
    }
}

// Significant levels: count word 536, words 537 to 2636 (100-word runs) and the
// background runs 2953 to 3152.
void fillSignificantLevels(Rng& rng, RecordData& record, const Atmosphere& air, bool radcor) {
    const int count = integer(rng, 20, 80);
    record[536] = static_cast<std::int16_t>(count);

    // Pressures in tenths of hPa, from the surface up: the surface itself, a few
    // standard pressures (reported again as significant levels), the rest spread
    // in ln p between the surface and the burst.
    std::vector<int> tenths;
    tenths.push_back(static_cast<int>(std::lround(air.surface_pressure * 10.0)));
    // Compared in tenths, as written: a surface of 1000.04 hPa is written 1000.0 hPa,
    // and 1000 hPa is not reported again above it.
    for (double p : std_level_pressures)
        if (static_cast<int>(p * 10.0) < tenths.front() && p >= air.top_pressure &&
            static_cast<int>(tenths.size()) < count && chance(rng, 0.2))
            tenths.push_back(static_cast<int>(p * 10.0));
    const double lo = std::log(air.top_pressure), hi = std::log(air.surface_pressure);
    // Every level at a pressure of its own: one pressure twice is a repeated level.
    while (static_cast<int>(tenths.size()) < count) {
        int p = static_cast<int>(std::lround(std::exp(uniform(rng, lo, hi)) * 10.0));
        if (std::find(tenths.begin(), tenths.end(), p) == tenths.end()) tenths.push_back(p);
    }
    std::sort(tenths.begin(), tenths.end(), std::greater<>());

    for (int n = 0; n < count; ++n) {
        auto at = [&](Var var) -> std::int16_t& {
            return record[static_cast<std::size_t>(sigWord(var) + n)];
        };
        if (n > 0 && chance(rng, 0.02)) {
            at(Var::pressure_qc_flag) =
                qualityMarker(rng);  // a lost level: only its quality word survives
            continue;
        }
        const double p = tenths[static_cast<std::size_t>(n)] / 10.0;
        Observation ob = observe(rng, air, p);
        // Significant temperature levels and significant wind levels; the surface is both.
        bool wind_level = n > 0 && chance(rng, 0.35);
        bool temp_level = !wind_level;

        at(Var::pressure) = chance(rng, 0.002)
                                ? missing_word
                                : static_cast<std::int16_t>(tenths[static_cast<std::size_t>(n)]);
        if (temp_level) {
            at(Var::temperature) = kelvinWord(ob.temp, temp_offset);
            double correction = p < 200 ? uniform(rng, -1.2, 0.1) : normal(rng, 0.1);
            at(Var::radiation_corrected_temperature) =
                radcor ? kelvinWord(ob.temp + correction, temp_offset) : missing_word;
            if (p >= air.moisture_top && !chance(rng, 0.03)) {
                at(Var::water_vapor_mixing_ratio) = dewpointWord(ob.dewpoint, at(Var::temperature));
                at(Var::radiation_corrected_water_vapor_mixing_ratio) =
                    radcor ? dewpointWord(ob.dewpoint + normal(rng, 0.2),
                                          at(Var::radiation_corrected_temperature))
                           : missing_word;
            }
        }
        at(Var::cfsr_forecast_temperature) = kelvinWord(ob.temp + normal(rng, 0.8), temp_offset);
        at(Var::cfsr_forecast_water_vapor_mixing_ratio) =
            modelMixingRatioWord(rng, air, p, ob.temp);
        setDrift(record, air, sigWord(Var::balloon_drift_time_delta) + n,
                 sigWord(Var::balloon_drift_latitude) + n,
                 sigWord(Var::balloon_drift_longitude) + n, ob);
        // Tenths of a metre below 80 hPa (only low levels fit a 16-bit word), whole
        // metres at 80 hPa and above; wind levels report heights more often.
        if (chance(rng, wind_level ? 0.8 : 0.2))
            at(Var::geopotential_height) =
                p <= 80.0 ? wordIfFits(ob.height) : wordIfFits(ob.height * 10.0);
        if (wind_level || n == 0 || chance(rng, 0.3))
            setWind(record, sigWord(Var::wind_direction) + n, sigWord(Var::wind_speed) + n,
                    ob.wind);

        if (at(Var::pressure) != missing_word) at(Var::pressure_qc_flag) = qualityMarker(rng);
        fillQualityAndModelWords(rng, at, air, p, ob);
    }
}

// Layer and total precipitable water (mm) from the moisture profile.
struct PrecipitableWater {
    double total = 0;
    std::array<double, 18> layers{};  // surface-1000 hPa, then between consecutive standard levels
    std::array<bool, 18> present{};
};

PrecipitableWater precipitableWater(const Atmosphere& air) {
    PrecipitableWater pw;
    std::array<double, 19> bounds{};
    bounds[0] = air.surface_pressure;
    for (std::size_t k = 0; k < 18; ++k) bounds[k + 1] = std_level_pressures[k];
    for (std::size_t k = 0; k < 18; ++k) {
        double bottom = std::min(bounds[k], air.surface_pressure);
        double top = std::max(bounds[k + 1], air.moisture_top);
        if (bounds[k + 1] >= air.surface_pressure || bounds[k] <= air.moisture_top) continue;
        double water = 0;
        const int steps = 8;
        for (int i = 0; i < steps; ++i) {
            double p = bottom + (top - bottom) * (i + 0.5) / steps;
            double celsius = smoothTemperature(air, p) - zero_celsius_k;
            double q = mixingRatio(p, dewpointCelsius(celsius, relativeHumidity(air, p)));
            water += q * (bottom - top) / steps / gravity / 10.0;  // g/kg * hPa -> mm
        }
        pw.layers[k] = water;
        pw.present[k] = true;
        pw.total += water;
    }
    return pw;
}

double solarZenith(double latitude, double longitude, int yyyymmdd, int hhmm) {
    double declination =
        -23.44 * std::cos(2.0 * std::numbers::pi * (dayOfYear(yyyymmdd) + 10) / 365.0);
    double hours = hhmm / 100 + hhmm % 100 / 60.0;
    double hour_angle = (hours + longitude / 15.0 - 12.0) * 15.0;
    double cos_z =
        std::sin(latitude * deg) * std::sin(declination * deg) +
        std::cos(latitude * deg) * std::cos(declination * deg) * std::cos(hour_angle * deg);
    return std::acos(std::clamp(cos_z, -1.0, 1.0)) / deg;
}

// Site, quality and screening words 11, 41 to 70, 151 to 188; tropopause words
// 2699 to 2709 and 2729 to 2734.
void fillSiteAndScreening(Rng& rng, RecordData& record, const SiteTraits& site,
                          const Atmosphere& air, bool radcor, int hhmm) {
    record[wordOf(Var::ncep_radiation_corrected_flag)] = flagWord(rng, radcor ? 1 : 0, 0.01);
    record[wordOf(Var::elevation)] = static_cast<std::int16_t>(site.elevation);
    record[wordOf(Var::report_type)] = static_cast<std::int16_t>(site.report_type);
    record[wordOf(Var::instrument_type)] =
        chance(rng, 0.02) ? missing_word : static_cast<std::int16_t>(site.instrument_type);
    record[wordOf(Var::terrain)] = flagWord(rng, site.terrain, 0.01);
    record[wordOf(Var::lowest_interpolated_pressure)] =
        word(std::floor(air.surface_pressure) * 10.0);
    record[wordOf(Var::highest_interpolated_pressure)] = word(std::ceil(air.top_pressure) * 10.0);
    record[wordOf(Var::sonde_qc)] = flagWord(rng, chance(rng, 0.04) ? 1 : 0, 0.0);
    const bool short_profile = air.top_pressure > 540;  // below about 5 km
    record[wordOf(Var::vertical_extent_flag)] = flagWord(rng, short_profile ? 1 : 0, 0.01);
    record[wordOf(Var::temperature_profile_capped)] = flagWord(rng, air.top_pressure > 100 ? 1 : 0);
    record[wordOf(Var::profile_superadiabatic)] =
        flagWord(rng, weightedCode(rng, std::array<double, 4>{85, 9, 4, 2}));
    const bool inversion = air.inversion > 0 || chance(rng, 0.15);
    record[wordOf(Var::profile_inversion)] = flagWord(rng, inversion ? integer(rng, 1, 2) : 0);
    PrecipitableWater pw = precipitableWater(air);
    int category = pw.total < 0 ? 0 : std::min(5, 1 + static_cast<int>(pw.total / 15.0));
    record[wordOf(Var::total_precipitable_water_category)] = flagWord(rng, category);
    record[wordOf(Var::moisture_profile_cap_flag)] = flagWord(rng, air.moisture_top > 300 ? 1 : 0);
    record[wordOf(Var::surface_data_flag)] = flagWord(rng, chance(rng, 0.03) ? 1 : 0, 0.0);
    record[wordOf(Var::maximum_inversion_depth)] =
        inversion ? word(uniform(rng, 0.1, 3.0) * 10.0) : word(0);
    record[wordOf(Var::tropopause_pressure_calculated)] =
        word(air.tropopause_pressure + normal(rng, 5.0));
    record[wordOf(Var::moisture_surface_boundary_layer)] = flagWord(rng, chance(rng, 0.08) ? 1 : 0);
    record[wordOf(Var::highest_interpolated_moisture_pressure)] = word(air.moisture_top * 10.0);
    const bool anomaly = chance(rng, 0.1);
    record[wordOf(Var::wvmr_anomaly)] = flagWord(rng, anomaly ? 1 : 0);
    for (int w = wordOf(Var::wvmr_event_1_detected);
         w <= wordOf(Var::wvmr_extreme_negative_event_detected); ++w)
        record[static_cast<std::size_t>(w)] = flagWord(rng, anomaly && chance(rng, 0.3) ? 1 : 0);
    const bool utls = chance(rng, 0.05);
    record[wordOf(Var::utls_anomaly_detected)] = flagWord(rng, utls ? 1 : 0);
    record[wordOf(Var::inversion_type)] = flagWord(rng, air.inversion > 0 ? 1 : 0);
    record[wordOf(Var::constant_dewpoint_depression)] =
        flagWord(rng, weightedCode(rng, std::array<double, 4>{88, 7, 3, 2}));
    record[wordOf(Var::duplicate_sonde_flag)] =
        flagWord(rng, weightedCode(rng, std::array<double, 3>{96, 3, 1}), 0.0);
    record[wordOf(Var::moisture_screening_tier_2_score)] =
        flagWord(rng, anomaly ? integer(rng, 1, 12) : 0, 0.05);
    record[wordOf(Var::moisture_screening_adjustment)] =
        flagWord(rng, anomaly && chance(rng, 0.4) ? 1 : 0);

    record[wordOf(Var::top_of_surface_boundary_layer)] =
        word(air.surface_pressure - uniform(rng, 40.0, 160.0));
    record[wordOf(Var::tropopause_pressure)] = word(air.tropopause_pressure);
    record[wordOf(Var::surface_pressure)] = word(air.surface_pressure);
    const double surface_dewpoint =
        dewpointCelsius(air.surface_temp - zero_celsius_k, air.rh_surface) + zero_celsius_k;
    record[wordOf(Var::surface_temperature)] = word(air.surface_temp * 64.0);
    double q_surface = mixingRatio(air.surface_pressure, surface_dewpoint - zero_celsius_k);
    record[wordOf(Var::surface_water_vapor_mixing_ratio)] = word(1024.0 * std::log(q_surface));
    record[wordOf(Var::surface_dewpoint_temperature)] = word(surface_dewpoint * 64.0);
    record[wordOf(Var::lowest_level_water_vapor_mixing_ratio)] =
        word(1024.0 * std::log(q_surface * (1.0 + normal(rng, 0.03))));
    double top_celsius = smoothTemperature(air, air.moisture_top) - zero_celsius_k;
    double q_top = mixingRatio(
        air.moisture_top, dewpointCelsius(top_celsius, relativeHumidity(air, air.moisture_top)));
    record[wordOf(Var::highest_level_water_vapor_mixing_ratio)] =
        word(1024.0 * std::log(std::max(q_top, 1e-4)));
    record[wordOf(Var::suan_network_flag)] = flagWord(rng, site.suan ? 1 : 0, 0.0);
    record[wordOf(Var::gcos_network_flag)] = flagWord(rng, site.gcos ? 1 : 0, 0.0);
    record[wordOf(Var::gruan_network_flag)] = flagWord(rng, site.gruan ? 1 : 0, 0.0);
    record[wordOf(Var::total_precipitable_water)] = word(pw.total * 100.0);
    for (std::size_t k = 0; k < 18; ++k)
        record[wordOf(Var::layer_precipitable_water) + k] =
            pw.present[k] ? word(pw.layers[k] * 100.0) : missing_word;
    record[wordOf(Var::pressure_above_utls_anomaly)] =
        utls ? word((air.tropopause_pressure - uniform(rng, 10.0, 60.0)) * 10.0) : missing_word;
    record[wordOf(Var::temperature_extrapolation_pressure)] =
        air.top_pressure > 100 ? word(air.top_pressure * 10.0) : missing_word;
    for (int w = wordOf(Var::climatological_limits_flag); w <= wordOf(Var::ncep_screening_flag);
         ++w)
        record[static_cast<std::size_t>(w)] = flagWord(rng, chance(rng, 0.05) ? 1 : 0);

    // Tropopause arrays in tenths of hPa: one or two tropopauses, a few deflection points.
    int deflections = integer(rng, 1, 3);
    for (int k = 0; k < 5; ++k)
        record[static_cast<std::size_t>(wordOf(Var::tropopause_deflection_point_pressure) + k)] =
            k < deflections
                ? word((air.tropopause_pressure * (1.0 - 0.18 * k) + normal(rng, 4.0)) * 10.0)
                : missing_word;
    int reported = chance(rng, 0.2) ? 2 : (chance(rng, 0.9) ? 1 : 0);
    for (int k = 0; k < 5; ++k)
        record[static_cast<std::size_t>(wordOf(Var::reported_tropopause_pressure) + k)] =
            k < reported
                ? word((air.tropopause_pressure * (k == 0 ? 1.0 : 0.55) + normal(rng, 3.0)) * 10.0)
                : missing_word;
    int calculated = chance(rng, 0.25) ? 2 : 1;
    for (int k = 0; k < 5; ++k)
        record[static_cast<std::size_t>(wordOf(Var::calculated_tropopause_pressure) + k)] =
            k < calculated
                ? word((air.tropopause_pressure * (k == 0 ? 1.0 : 0.6) + normal(rng, 3.0)) * 10.0)
                : missing_word;
    int tropo_qc = air.tropopause_pressure >= 500 ? 2 : (deflections + reported > 4 ? 1 : 0);
    record[wordOf(Var::tropopause_qc_flag)] = flagWord(rng, tropo_qc, 0.02);
    // Synoptic hour: 1 = 00Z, 2 = 06Z, 3 = 12Z, 4 = 18Z, the nearest to the launch.
    int minutes = hhmm / 100 * 60 + hhmm % 100;
    record[wordOf(Var::synoptic_hour)] = flagWord(rng, (minutes + 180) / 360 % 4 + 1, 0.01);
}

// Surface observation, clouds, solar angle, GFS analysis and cap words 2737 to 2912.
void fillSurfaceCloudAndGfs(Rng& rng, RecordData& record, const Atmosphere& air, int yyyymmdd,
                            int hhmm, double zenith) {
    record[wordOf(Var::surface_radcor_temperature)] =
        kelvinWord(air.surface_temp + normal(rng, 0.1), temp_offset);
    record[wordOf(Var::surface_pressure_qc)] = qualityMarker(rng);
    record[wordOf(Var::surface_temperature_qc)] = qualityMarker(rng);
    record[wordOf(Var::surface_relative_humidity_qc)] =
        chance(rng, 0.05) ? missing_word : qualityMarker(rng);
    Wind surface = windAt(air, air.surface_pressure);
    setWind(record, wordOf(Var::surface_wind_direction), wordOf(Var::surface_wind_speed),
            {surface.u * 0.6 + normal(rng, 1.0), surface.v * 0.6 + normal(rng, 1.0)});

    if (chance(rng, 0.1)) {
        // No cloud report.
    } else {
        int okta = integer(rng, 0, 8);
        record[wordOf(Var::low_cloud_amount)] = static_cast<std::int16_t>(okta);
        record[wordOf(Var::low_cloud_type)] =
            static_cast<std::int16_t>(okta == 0 ? 0 : integer(rng, 1, 9));
        record[wordOf(Var::low_cloud_fraction)] = word(okta / 8.0 * 1000.0);
        if (okta > 0) {
            int base = integer(rng, 60, 2500);
            record[wordOf(Var::base_of_low_cloud_height)] = static_cast<std::int16_t>(base);
            // Cloud base height class, 0 (under 50 m) to 9 (2500 m or more).
            static constexpr std::array<int, 9> limits = {50,   100,  200,  300, 600,
                                                          1000, 1500, 2000, 2500};
            int code = 0;
            while (code < 9 && base >= limits[static_cast<std::size_t>(code)]) ++code;
            record[wordOf(Var::base_of_low_cloud_height_lut)] = static_cast<std::int16_t>(code);
        } else {
            record[wordOf(Var::base_of_low_cloud_height_lut)] = 9;
        }
        record[wordOf(Var::mid_cloud_type)] =
            chance(rng, 0.2) ? missing_word : static_cast<std::int16_t>(integer(rng, 0, 9));
        record[wordOf(Var::high_cloud_type)] =
            chance(rng, 0.25) ? missing_word : static_cast<std::int16_t>(integer(rng, 0, 9));
    }
    record[wordOf(Var::radiation_correction_code)] = static_cast<std::int16_t>(integer(rng, 0, 7));
    record[wordOf(Var::virtual_temperature_conversion_flag)] = flagWord(rng, 1, 0.3);
    record[wordOf(Var::text_file_report_flag)] = flagWord(rng, chance(rng, 0.02) ? 1 : 0, 0.0);
    record[wordOf(Var::launch_point_solar_zenith_angle)] = word(zenith * 128.0);
    record[wordOf(Var::day_night_flag)] =
        flagWord(rng, zenith < 90.0 ? 0 : (zenith < 96.0 ? 1 : 2), 0.0);

    // The GFS analysis nearest in time, at the nearest point of a half-degree grid.
    int minutes = hhmm / 100 * 60 + hhmm % 100;
    int analysis = (minutes + 180) / 360;  // 0 to 4; 4 is 00Z of the next day
    int gfs_day = analysis == 4 ? shiftDay(yyyymmdd, 1) : yyyymmdd;
    double gfs_lat = std::round(air.latitude * 2.0) / 2.0;
    double gfs_lon = std::round(air.longitude * 2.0) / 2.0;
    if (gfs_lon > 179.5) gfs_lon -= 360.0;
    record[wordOf(Var::gfs_analysis_latitude)] = word(gfs_lat * 128.0);
    record[wordOf(Var::gfs_analysis_longitude)] = word(gfs_lon * 128.0);
    record[wordOf(Var::gfs_analysis_date)] = static_cast<std::int16_t>(gfs_day / 10000);
    record[wordOf(Var::gfs_analysis_date) + 1] = static_cast<std::int16_t>(gfs_day % 10000);
    record[wordOf(Var::gfs_analysis_time)] = flagWord(rng, analysis % 4 * 6, 0.0);
    double dlat = (gfs_lat - air.latitude) * 111.2;
    // The longitudes' difference the short way round: 179.9 E is next to 180 W.
    double dlon =
        std::remainder(gfs_lon - air.longitude, 360.0) * 111.2 * std::cos(air.latitude * deg);
    record[wordOf(Var::gfs_distance_from_sonde)] = word(std::hypot(dlat, dlon) * 10.0);

    // Profiles stored bottom-up: word b + n holds the grid level 1000 hPa .. 10 hPa.
    // Relative humidity fills words 2792 to 2817; the u wind follows at 2818 (925 hPa)
    // to 2839 (20 hPa) and the tropopause u wind at 2840.
    for (std::size_t n = 0; n < 26; ++n) {
        double p = gfs_pressures[25 - n];
        double t = smoothTemperature(air, p) + normal(rng, 0.7);
        record[wordOf(Var::gfs_analysis_temperature) + n] = kelvinWord(t, temp_offset);
        double rh = std::clamp(relativeHumidity(air, p) * (1.0 + normal(rng, 0.1)), 1.0, 100.0);
        record[wordOf(Var::gfs_analysis_relative_humidity) + n] = word(rh * 100.0);
        Wind w = windAt(air, p);
        if (n >= 3 && n <= 24)
            record[wordOf(Var::gfs_analysis_u_component_wind) + n] =
                word((w.u + normal(rng, 1.5)) * 100.0);
        record[wordOf(Var::gfs_analysis_v_component_wind) + n] =
            word((w.v + normal(rng, 1.5)) * 100.0);
        record[wordOf(Var::gfs_analysis_geopotential_height) + n] =
            word(heightAt(air, p) + normal(rng, 8.0));
    }
    record[wordOf(Var::gfs_analysis_surface_temperature)] =
        kelvinWord(air.surface_temp + normal(rng, 1.2), temp_offset);
    record[wordOf(Var::gfs_analysis_tropopause_temperature)] =
        kelvinWord(air.tropopause_temp + normal(rng, 1.0), temp_offset);
    Wind tropo = windAt(air, air.tropopause_pressure);
    record[wordOf(Var::gfs_analysis_tropopause_u_component_wind)] =
        word((tropo.u + normal(rng, 1.5)) * 100.0);
    record[wordOf(Var::gfs_analysis_tropopause_v_component_wind)] =
        word((tropo.v + normal(rng, 1.5)) * 100.0);
    record[wordOf(Var::gfs_analysis_surface_geopotential_height)] =
        word(air.surface_height + normal(rng, 25.0));
    record[wordOf(Var::gfs_analysis_tropopause_geopotential_height)] =
        word(heightAt(air, air.tropopause_pressure) + normal(rng, 60.0));
    record[wordOf(Var::gfs_analysis_surface_pressure)] =
        word((air.surface_pressure + normal(rng, 1.5)) * 10.0);
    record[wordOf(Var::gfs_analysis_tropopause_pressure)] =
        word((air.tropopause_pressure + normal(rng, 8.0)) * 10.0);
    double mean_temp = air.surface_temp + 0.00325 * air.surface_height;
    double sea_level =
        air.surface_pressure * std::exp(gravity * air.surface_height / (gas_constant * mean_temp));
    record[wordOf(Var::gfs_analysis_sea_level_pressure)] = word(sea_level * 10.0);

    // Cap pressures: the top of the temperature and the moisture data, then a
    // flag and a pressure for each of GFS, CFSR and the CFSR reanalysis.
    record[wordOf(Var::temperature_cap_pressure)] = word(air.top_pressure * 10.0);
    record[wordOf(Var::moisture_cap_pressure)] = word(air.moisture_top * 10.0);
    for (int k = 0; k < 6; ++k) {
        bool moisture = k % 2 == 1;
        bool capped = chance(rng, moisture ? 0.6 : 0.15);
        auto flag_word = static_cast<std::size_t>(wordOf(Var::gfs_temperature_cap_flag) + 2 * k);
        record[flag_word] = flagWord(rng, capped ? 1 : 0, 0.02);
        double cap = moisture ? air.moisture_top : air.top_pressure;
        record[flag_word + 1] = capped ? word((cap + normal(rng, 5.0)) * 10.0) : missing_word;
    }
}

// The pressure of the highest level the record reports (hPa), from its standard levels
// that hold a value and its significant levels' pressures; 0 for none.
double topPressure(const RecordData& record) {
    double top = 0;
    auto higher = [&](double p) { top = top == 0 ? p : std::min(top, p); };
    for (std::size_t n = 0; n < std_level_pressures.size(); ++n)
        if (record[static_cast<std::size_t>(stdWord(Var::cfsr_forecast_temperature)) + n] !=
            missing_word)
            higher(std_level_pressures[n]);
    const int count = std::clamp<int>(record[536], 0, num_levels - num_std_levels);
    for (int n = 0; n < count; ++n) {
        std::int16_t tenths = record[static_cast<std::size_t>(sigWord(Var::pressure) + n)];
        if (tenths != missing_word) higher(tenths / 10.0);
    }
    return top;
}

// A tropopause is calculated from the temperatures of the sounding: none above its
// highest level. The calculated tropopauses above it are left missing, as a
// calculation finds none where the balloon did not reach.
void keepTropopausesWithin(RecordData& record) {
    const double top = topPressure(record);
    std::int16_t& whole_hpa = record[wordOf(Var::tropopause_pressure_calculated)];
    if (whole_hpa != missing_word && whole_hpa < top) whole_hpa = missing_word;
    for (int k = 0; k < 5; ++k) {
        std::int16_t& tenths =
            record[static_cast<std::size_t>(wordOf(Var::calculated_tropopause_pressure) + k)];
        if (tenths != missing_word && tenths / 10.0 < top) tenths = missing_word;
    }
}

struct PlannedSounding {
    int station;  // index into sampleStations()
    int day;
    int hhmm;
    SampleFault fault = SampleFault::none;
};

// The words of significant level n of every level variable the block holds.
template <typename Visit>
void forEachSignificantWord(int n, Visit visit) {
    for (const VariableDescription& variable : variable_table)
        if (variable.sig_word != no_word) visit(static_cast<std::size_t>(variable.sig_word + n));
}

int significantCount(const RecordData& record) {
    return std::clamp<int>(record[536], 0, num_levels - num_std_levels);
}

std::int16_t& significantWord(RecordData& record, Var var, int n) {
    return record[static_cast<std::size_t>(sigWord(var) + n)];
}

// Significant levels with a pressure and a height, below 100 hPa (where heights
// are tenths of a metre), from the surface up.
std::vector<int> levelsWithHeights(RecordData& record) {
    std::vector<int> levels;
    for (int n = 0; n < significantCount(record); ++n)
        if (significantWord(record, Var::pressure, n) > 1000 &&
            significantWord(record, Var::geopotential_height, n) != missing_word)
            levels.push_back(n);
    return levels;
}

// Spoils a realistic record the way real archives are spoilt. The variant picks
// one of two forms of the fault.
void applyFault(RecordData& record, SampleFault fault, int variant) {
    switch (fault) {
        case SampleFault::none:
        case SampleFault::duplicate_sounding:  // written twice by the caller
            break;
        case SampleFault::limit_word:
            // A saturated word: the GFS height at 10 hPa, or the tropopause's eastward wind.
            if (variant == 0)
                record[wordOf(Var::gfs_analysis_geopotential_height) + num_gfs_levels - 1] = 32767;
            else
                record[wordOf(Var::gfs_analysis_tropopause_u_component_wind)] = -32767;
            break;
        case SampleFault::pressure_order: {
            // A level near the ground reported 3.2 km high, above the 850 hPa level
            // over it; or, higher up, the pressures of two levels with heights
            // exchanged. Either way the merged profile, ordered by pressure, has a
            // level whose height is out of order.
            for (int n = 1; n < significantCount(record); ++n) {
                if (significantWord(record, Var::pressure, n) == missing_word) continue;
                if (significantWord(record, Var::pressure, n) > 8600) {
                    significantWord(record, Var::geopotential_height, n) = 32000;  // tenths
                    return;
                }
                break;
            }
            std::vector<int> levels = levelsWithHeights(record);
            if (levels.size() >= 2)
                std::swap(significantWord(record, Var::pressure, levels.front()),
                          significantWord(record, Var::pressure, levels.back()));
            break;
        }
        case SampleFault::repeated_level: {
            // A significant level reported twice, every word the same.
            int count = significantCount(record);
            for (int n = 0; n + 1 < count; ++n) {
                if (significantWord(record, Var::pressure, n) == missing_word) continue;
                forEachSignificantWord(n, [&](std::size_t w) { record[w + 1] = record[w]; });
                break;
            }
            break;
        }
        case SampleFault::out_of_bounds: {
            // A temperature of 127 degrees C, or a dewpoint of 60 degrees C high aloft.
            for (int n = 0; n < significantCount(record); ++n) {
                std::int16_t& t = significantWord(record, Var::temperature, n);
                if (t == missing_word || significantWord(record, Var::pressure, n) < 3000) continue;
                if (variant == 0)
                    t = 1270;
                else
                    significantWord(record, Var::water_vapor_mixing_ratio, n) = 600;
                break;
            }
            break;
        }
        case SampleFault::two_positions: {
            // The station placed at the far side of the globe.
            std::int16_t& lat = record[wordOf(Var::latitude)];
            std::int16_t& lon = record[wordOf(Var::longitude)];
            lat = static_cast<std::int16_t>(-lat);
            lon = static_cast<std::int16_t>(lon > 0 ? lon - 180 * 128 : lon + 180 * 128);
            break;
        }
    }
}

// Marks about one in a hundred of the day's soundings (at least one) with each
// kind of fault, drawn by a generator of their own so that the other records stay
// those of the clean sample.
// The generator's seed for a day: the seed and the day, so that the days of an
// archive made with one seed are not the same atmospheres again.
std::uint64_t daySeed(const SampleOptions& options) {
    return options.seed ^ (static_cast<std::uint64_t>(options.day) * 0x9e3779b97f4a7c15ull);
}

void plantFaults(std::vector<PlannedSounding> (&files)[3], const std::array<std::string, 3>& paths,
                 const SampleOptions& options) {
    // Only in the files written: an archive keeps the baseday file alone.
    std::vector<PlannedSounding*> day;
    for (std::size_t f = 0; f < paths.size(); ++f)
        if (!paths[f].empty())
            for (PlannedSounding& planned : files[f]) day.push_back(&planned);
    if (day.empty()) return;
    Rng faults(daySeed(options) ^ 0x5eedfa17u);
    std::shuffle(day.begin(), day.end(), faults);
    // A launch away from the station's usual place tells which launch is wrong only
    // when the station launches at least three times in the files (two launches
    // that disagree do not say which is right); with no such station, two.
    std::vector<int> launches(sampleStations().size(), 0);
    for (const PlannedSounding* planned : day)
        ++launches[static_cast<std::size_t>(planned->station)];
    const std::size_t per_kind = std::max<std::size_t>(1, day.size() / 100);
    std::size_t next = 0;
    for (int kind = 1; kind <= sample_fault_kinds; ++kind) {
        const bool moved = kind == static_cast<int>(SampleFault::two_positions);
        std::size_t k = 0;
        for (int fewest : {3, 2}) {
            for (std::size_t tried = 0; k < per_kind && tried < day.size(); ++tried) {
                PlannedSounding& planned = *day[(next + tried) % day.size()];
                if (planned.fault != SampleFault::none ||
                    (moved && launches[static_cast<std::size_t>(planned.station)] < fewest))
                    continue;
                planned.fault = static_cast<SampleFault>(kind);
                ++k;
            }
            if (!moved) break;
        }
        next += per_kind;
    }
}

}  // namespace

int shiftDay(int day, int offset) {
    using namespace std::chrono;
    year_month_day ymd{year{day / 10000}, month{static_cast<unsigned>(day / 100 % 100)},
                       std::chrono::day{static_cast<unsigned>(day % 100)}};
    year_month_day shifted{sys_days{ymd} + days{offset}};
    return static_cast<int>(shifted.year()) * 10000 +
           static_cast<int>(unsigned(shifted.month())) * 100 +
           static_cast<int>(unsigned(shifted.day()));
}

namespace {

RecordData makeSounding(Rng& rng, const std::string& station_id, float latitude, float longitude,
                        const SiteTraits& site, int yyyymmdd, int hhmm) {
    RecordData record = makeRecord();
    setStationId(record, station_id);
    setRecordDate(record, yyyymmdd, hhmm);
    record[wordOf(Var::latitude)] = word(latitude * 128.0);
    record[wordOf(Var::longitude)] = word(longitude * 128.0);

    // The position as the converter reads it back, so that every derived word agrees with it.
    const double lat = record[wordOf(Var::latitude)] / 128.0;
    const double lon = record[wordOf(Var::longitude)] / 128.0;
    const double zenith = solarZenith(lat, lon, yyyymmdd, hhmm);
    const Atmosphere air = makeAtmosphere(rng, site, lat, lon, yyyymmdd, zenith > 96.0);
    const bool radcor = chance(rng, 0.85);

    fillSiteAndScreening(rng, record, site, air, radcor, hhmm);
    fillSurfaceCloudAndGfs(rng, record, air, yyyymmdd, hhmm, zenith);
    fillStandardLevels(rng, record, air, radcor);
    fillSignificantLevels(rng, record, air, radcor);
    keepTropopausesWithin(record);
    return record;
}

}  // namespace

RecordData sampleSounding(std::mt19937_64& rng, const std::string& station_id, float latitude,
                          float longitude, int yyyymmdd, int hhmm) {
    return makeSounding(rng, station_id, latitude, longitude,
                        siteTraits(station_id, latitude, longitude), yyyymmdd, hhmm);
}

RecordData sampleSounding(std::mt19937_64& rng, const SampleStation& station, int yyyymmdd,
                          int hhmm) {
    // The site's traits follow its id and home position; its elevation is the list's.
    SiteTraits site = siteTraits(station.id, station.latitude, station.longitude);
    site.elevation = station.elevation;
    const SamplePosition at = stationPosition(station, yyyymmdd, hhmm);
    return makeSounding(rng, station.id, at.latitude, at.longitude, site, yyyymmdd, hhmm);
}

bool writeSampleDay(const std::string& dir, const SampleOptions& options) {
    std::array<std::string, 3> paths;
    for (std::size_t f = 0; f < paths.size(); ++f) paths[f] = dir + "/" + sample_file_names[f];
    return writeSampleFiles(paths, options);
}

bool writeSampleFiles(const std::array<std::string, 3>& paths, const SampleOptions& options) {
    std::mt19937_64 rng(daySeed(options));
    const int neighbours =
        options.neighbour_soundings >= 0 ? options.neighbour_soundings : options.soundings / 4;
    const std::span<const SampleStation> stations = sampleStations();
    const int station_count = static_cast<int>(stations.size());
    std::uniform_int_distribution<int> delay(0, 59);
    std::uniform_real_distribution<double> share(0.0, 1.0);

    // The day's launches: the stations in the list's order, each with its own
    // launches of the day (00Z and 12Z, a few 06Z and 18Z too, a few one a day);
    // a few are late by up to an hour. A day of more soundings than the list
    // launches gives every station further launches at other times of the day.
    std::vector<std::pair<int, int>> launches;  // station, nominal hhmm
    launches.reserve(static_cast<std::size_t>(options.soundings));
    for (int round = 0; static_cast<int>(launches.size()) < options.soundings; ++round) {
        for (int s = 0; s < station_count && static_cast<int>(launches.size()) < options.soundings;
             ++s) {
            const SampleStation& station = stations[static_cast<std::size_t>(s)];
            if (round == 0) {
                for (int k = 0;
                     k < station.launches && static_cast<int>(launches.size()) < options.soundings;
                     ++k)
                    launches.emplace_back(s, launchTime(station, k));
            } else {
                launches.emplace_back(s, launchTime(station, station.launches + round - 1));
            }
        }
    }
    // The stations that launch on the day; the neighbouring days' soundings are theirs.
    int day_stations = 0;
    for (const auto& launch : launches) day_stations = std::max(day_stations, launch.first + 1);
    day_stations = std::max(day_stations, 1);

    // Which file holds each sounding: baseday_percent of the day's soundings are in
    // the baseday file, the rest arrive evenly in the files of the neighbouring days.
    const double baseday = std::clamp(options.baseday_percent, 0, 100) / 100.0;
    const double before = (1.0 - baseday) / 2.0;
    std::vector<PlannedSounding> files[3];
    for (const auto& [station, nominal] : launches) {
        const bool synoptic = nominal % 600 == 0;
        int hhmm = nominal + (synoptic && share(rng) < 0.2 ? delay(rng) : 0);
        double where = share(rng);
        int file = where < before ? 0 : (where < before + baseday ? 1 : 2);
        files[file].push_back({station, options.day, hhmm});
    }
    if (options.with_faults) plantFaults(files, paths, options);
    // The files of the days before and after hold soundings of their own day, the
    // baseday file some of each.
    const int day_before = shiftDay(options.day, day_files[0].day_offset);
    const int day_after = shiftDay(options.day, day_files[2].day_offset);
    const int neighbour_days[3] = {day_before, day_before, day_after};
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < neighbours; ++i) {
            int day = f == 1 ? (i % 2 == 0 ? day_before : day_after) : neighbour_days[f];
            // Evening soundings of the day before, early ones of the day after.
            int hhmm = f == 0 ? 1200 + delay(rng) * 10 % 1100 : (f == 2 ? delay(rng) : 2330);
            files[f].push_back({i % day_stations, day, hhmm});
        }
        std::shuffle(files[f].begin(), files[f].end(), rng);
    }

    const std::int32_t header_length = 64;
    std::vector<std::uint8_t> bytes(type3_record_length);
    for (int f = 0; f < 3; ++f) {
        const std::string& path = paths[static_cast<std::size_t>(f)];
        auto soundingOf = [&](const PlannedSounding& planned) {
            const SampleStation& station = stations[static_cast<std::size_t>(planned.station)];
            RecordData record = sampleSounding(rng, station, planned.day, planned.hhmm);
            applyFault(record, planned.fault, planned.station % 2);
            return record;
        };
        if (path.empty()) {
            // Made but not kept: the records of the files kept stay the same.
            for (const PlannedSounding& planned : files[f]) soundingOf(planned);
            continue;
        }
        std::int32_t count = 0;
        for (const PlannedSounding& planned : files[f])
            count += planned.fault == SampleFault::duplicate_sounding ? 2 : 1;
        // Without overwrite an existing name (a dangling link too) is never written through.
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.overwrite ? O_TRUNC : O_EXCL);
        int fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) return false;
        std::FILE* out = ::fdopen(fd, "wb");
        if (out == nullptr) {
            ::close(fd);
            return false;
        }
        std::vector<std::uint8_t> header = encodeHeader(header_length, type3_record_length, count);
        bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
        for (const PlannedSounding& planned : files[f]) {
            RecordData record = soundingOf(planned);
            encodeRecord(record, type3_record_length, bytes.data());
            for (int copy = planned.fault == SampleFault::duplicate_sounding ? 2 : 1; copy > 0;
                 --copy)
                ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        }
        if (std::fclose(out) != 0 || !ok) return false;
    }
    return true;
}

}  // namespace sonde
