// libFuzzer target: the decoding of one type-3 sounding record into a granule row.
// Any 6,500 bytes are a record (shorter inputs are padded with zero bytes, longer
// ones cut); decoding must not crash, read outside the record's words or hit
// undefined behaviour, and the row it gives must keep the shape every row has:
// the date of the record's date words, a terminated station id, and a merged
// profile of at most 18 + 100 levels in ascending pressure followed by missing slots.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sonde/decode_sounding.h"
#include "sonde/level_profile.h"
#include "sonde/record.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_decode_sounding: %s\n", what);
    std::abort();
}

template <class T, std::size_t N>
bool allEqual(const std::array<T, N>& values, std::size_t from, T value) {
    return std::all_of(values.begin() + static_cast<std::ptrdiff_t>(from), values.end(),
                       [value](T v) { return v == value; });
}

void checkProfile(const sonde::SoundingRow& row, sonde::RecordWords words) {
    using sonde::missing_byte;
    using sonde::missing_float;
    // The filled levels come first; every one has its standard/significant flag.
    const auto& flags = row.standard_or_significant_level_flag;
    std::size_t levels = static_cast<std::size_t>(
        std::find(flags.begin(), flags.end(), missing_byte) - flags.begin());
    check(levels <=
              static_cast<std::size_t>(sonde::num_std_levels + sonde::significantLevelCount(words)),
          "more levels than the record holds");
    check(allEqual(flags, levels, missing_byte), "a level flag after the last level");

    int standard = 0;
    for (std::size_t i = 0; i < levels; ++i) {
        check(flags[i] == 0 || flags[i] == 1, "a level flag other than 0 or 1");
        if (flags[i] == 1) {
            ++standard;
            check(std::find(sonde::std_level_pressures.begin(), sonde::std_level_pressures.end(),
                            row.pressure[i]) != sonde::std_level_pressures.end(),
                  "a standard level off the standard pressures");
        }
        if (i > 0) check(row.pressure[i - 1] <= row.pressure[i], "levels out of pressure order");
    }
    check(standard <= sonde::num_std_levels, "more standard levels than there are");

    for (const auto* profile :
         {&row.pressure, &row.temperature, &row.radiation_corrected_temperature,
          &row.cfsr_forecast_temperature, &row.cfsr_reanalysis_temperature,
          &row.water_vapor_mixing_ratio, &row.radiation_corrected_water_vapor_mixing_ratio,
          &row.cfsr_forecast_water_vapor_mixing_ratio,
          &row.cfsr_reanalysis_water_vapor_mixing_ratio, &row.gfs_forecast_background_temperature,
          &row.gfs_forecast_background_water_vapor_mixing_ratio, &row.balloon_drift_time_delta,
          &row.balloon_drift_latitude, &row.balloon_drift_longitude, &row.geopotential_height,
          &row.wind_direction, &row.wind_speed})
        check(allEqual(*profile, levels, missing_float), "a value after the last level");
    for (const auto* profile :
         {&row.pressure_qc_flag, &row.temperature_qc_flag, &row.humidity_qc_flag,
          &row.geopotential_height_qc_flag, &row.wind_qc_flag, &row.level_missing_flag})
        check(allEqual(*profile, levels, missing_byte), "a flag after the last level");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Heap blocks of exactly one record, so that any read past it is caught.
    std::vector<std::uint8_t> record(sonde::type3_record_length, 0);
    if (size > 0) std::memcpy(record.data(), data, std::min(size, record.size()));
    std::vector<std::int16_t> words(sonde::record_words);
    for (std::size_t k = 0; k < words.size(); ++k) words[k] = sonde::recordWord(record.data(), k);
    sonde::RecordWords view(words.data(), sonde::record_words);

    auto row = std::make_unique<sonde::SoundingRow>();
    sonde::decodeSounding(view, *row);

    check(row->date == sonde::recordDate(words[35], words[36], words[37]),
          "the row's date is not the record date");
    check(row->sonde_station_id[6] == ' ' && row->sonde_station_id[7] == ' ' &&
              row->sonde_station_id[8] == '\0',
          "the station id is not blank-padded and terminated");
    check(row->talvek_qc == 0, "talvek_qc is not 0");
    check(row->gfs_analysis_pressure == sonde::gfs_pressures, "the GFS pressure grid changed");
    checkProfile(*row, view);
    return 0;
}
