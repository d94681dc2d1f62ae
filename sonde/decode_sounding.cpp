#include "sonde/decode_sounding.h"

#include "sonde/level_profile.h"

namespace sonde {

namespace {

enum class Rule { flag_byte, range_0_to_3, raw, scaled, kelvin, exponential };
enum class Order { forward, reversed };

// One per-sounding field: the record word (the first of a run of column.count
// words), its rule with divisor or kelvin offset, the order in which a run
// fills the row's array, and the column of the row that receives it.
struct FieldRule {
    int word;
    Rule rule;
    double param;
    Order order;
    Column column;
};

// clang-format off
constexpr FieldRule per_sounding_fields[] = {
    {2704, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(synoptic_hour)},
    {41, Rule::raw, 0, Order::forward, SONDE_COLUMN(elevation)},
    {42, Rule::raw, 0, Order::forward, SONDE_COLUMN(report_type)},
    {43, Rule::raw, 0, Order::forward, SONDE_COLUMN(instrument_type)},
    {44, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(terrain)},
    {45, Rule::scaled, 10, Order::forward, SONDE_COLUMN(lowest_interpolated_pressure)},
    {46, Rule::scaled, 10, Order::forward, SONDE_COLUMN(highest_interpolated_pressure)},
    {11, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(ncep_radiation_corrected_flag)},
    {47, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(sonde_qc)},
    // talvek_qc: the constant 0 (irregular)
    {48, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(vertical_extent_flag)},
    {49, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(temperature_profile_capped)},
    {50, Rule::range_0_to_3, 0, Order::forward, SONDE_COLUMN(profile_superadiabatic)},
    {51, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(profile_inversion)},
    {52, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(total_precipitable_water_category)},
    {53, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(moisture_profile_cap_flag)},
    {54, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(surface_data_flag)},
    {55, Rule::scaled, 10, Order::forward, SONDE_COLUMN(maximum_inversion_depth)},
    {56, Rule::raw, 0, Order::forward, SONDE_COLUMN(tropopause_pressure_calculated)},
    {57, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(moisture_surface_boundary_layer)},
    {58, Rule::scaled, 10, Order::forward, SONDE_COLUMN(highest_interpolated_moisture_pressure)},
    {59, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(wvmr_anomaly)},
    {60, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(wvmr_event_1_detected)},
    {61, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(wvmr_extreme_event_1_detected)},
    {62, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(wvmr_event_2_detected)},
    {63, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(wvmr_negative_event_detected)},
    {64, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(wvmr_extreme_negative_event_detected)},
    {65, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(utls_anomaly_detected)},
    {66, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(inversion_type)},
    {67, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(constant_dewpoint_depression)},
    {68, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(duplicate_sonde_flag)},
    {69, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(moisture_screening_tier_2_score)},
    {70, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(moisture_screening_adjustment)},
    {151, Rule::raw, 0, Order::forward, SONDE_COLUMN(top_of_surface_boundary_layer)},
    {152, Rule::raw, 0, Order::forward, SONDE_COLUMN(tropopause_pressure)},
    {153, Rule::raw, 0, Order::forward, SONDE_COLUMN(surface_pressure)},
    {154, Rule::scaled, 64, Order::forward, SONDE_COLUMN(surface_temperature)},
    {155, Rule::exponential, 0, Order::forward, SONDE_COLUMN(surface_water_vapor_mixing_ratio)},
    {156, Rule::scaled, 64, Order::forward, SONDE_COLUMN(surface_dewpoint_temperature)},
    {157, Rule::exponential, 0, Order::forward, SONDE_COLUMN(lowest_level_water_vapor_mixing_ratio)},
    {158, Rule::exponential, 0, Order::forward, SONDE_COLUMN(highest_level_water_vapor_mixing_ratio)},
    {159, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(suan_network_flag)},
    {160, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(gcos_network_flag)},
    {161, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(gruan_network_flag)},
    {162, Rule::scaled, 100, Order::forward, SONDE_COLUMN(total_precipitable_water)},
    {163, Rule::scaled, 100, Order::forward, SONDE_COLUMN(layer_precipitable_water)},
    {181, Rule::scaled, 10, Order::forward, SONDE_COLUMN(pressure_above_utls_anomaly)},
    {182, Rule::scaled, 10, Order::forward, SONDE_COLUMN(temperature_extrapolation_pressure)},
    {183, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(climatological_limits_flag)},
    {184, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(dewpoint_temperature_flag)},
    {185, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(uncapped_vertical_extent_flag)},
    {186, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(temperature_data_gap_flag)},
    {187, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(moisture_data_gap_flag)},
    {188, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(ncep_screening_flag)},
    {2699, Rule::scaled, 10, Order::forward, SONDE_COLUMN(tropopause_deflection_point_pressure)},
    {2705, Rule::scaled, 10, Order::forward, SONDE_COLUMN(reported_tropopause_pressure)},
    {2729, Rule::scaled, 10, Order::forward, SONDE_COLUMN(calculated_tropopause_pressure)},
    {2734, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(tropopause_qc_flag)},
    {2737, Rule::kelvin, 273.13, Order::forward, SONDE_COLUMN(surface_radcor_temperature)},
    {2739, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(surface_pressure_qc)},
    {2740, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(surface_temperature_qc)},
    {2741, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(surface_relative_humidity_qc)},
    {2742, Rule::raw, 0, Order::forward, SONDE_COLUMN(surface_wind_direction)},
    {2743, Rule::raw, 0, Order::forward, SONDE_COLUMN(surface_wind_speed)},
    {2744, Rule::raw, 0, Order::forward, SONDE_COLUMN(low_cloud_amount)},
    {2745, Rule::raw, 0, Order::forward, SONDE_COLUMN(low_cloud_type)},
    {2746, Rule::scaled, 1000, Order::forward, SONDE_COLUMN(low_cloud_fraction)},
    {2747, Rule::raw, 0, Order::forward, SONDE_COLUMN(radiation_correction_code)},
    {2748, Rule::raw, 0, Order::forward, SONDE_COLUMN(base_of_low_cloud_height)},
    {2749, Rule::raw, 0, Order::forward, SONDE_COLUMN(base_of_low_cloud_height_lut)},
    {2750, Rule::raw, 0, Order::forward, SONDE_COLUMN(mid_cloud_type)},
    {2751, Rule::raw, 0, Order::forward, SONDE_COLUMN(high_cloud_type)},
    {2752, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(virtual_temperature_conversion_flag)},
    {2753, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(text_file_report_flag)},
    {2754, Rule::scaled, 128, Order::forward, SONDE_COLUMN(launch_point_solar_zenith_angle)},
    {2755, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(day_night_flag)},
    {2757, Rule::scaled, 128, Order::forward, SONDE_COLUMN(gfs_analysis_latitude)},
    {2758, Rule::scaled, 128, Order::forward, SONDE_COLUMN(gfs_analysis_longitude)},
    // gfs_analysis_date: date pair (irregular)
    {2761, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(gfs_analysis_time)},
    {2762, Rule::scaled, 10, Order::forward, SONDE_COLUMN(gfs_distance_from_sonde)},
    {2790, Rule::kelvin, 273.13, Order::forward, SONDE_COLUMN(gfs_analysis_surface_temperature)},
    {2791, Rule::kelvin, 273.13, Order::forward, SONDE_COLUMN(gfs_analysis_tropopause_temperature)},
    {2840, Rule::scaled, 100, Order::forward, SONDE_COLUMN(gfs_analysis_tropopause_u_component_wind)},
    {2867, Rule::scaled, 100, Order::forward, SONDE_COLUMN(gfs_analysis_tropopause_v_component_wind)},
    {2894, Rule::raw, 0, Order::forward, SONDE_COLUMN(gfs_analysis_surface_geopotential_height)},
    {2895, Rule::raw, 0, Order::forward, SONDE_COLUMN(gfs_analysis_tropopause_geopotential_height)},
    {2896, Rule::scaled, 10, Order::forward, SONDE_COLUMN(gfs_analysis_surface_pressure)},
    {2897, Rule::scaled, 10, Order::forward, SONDE_COLUMN(gfs_analysis_tropopause_pressure)},
    {2898, Rule::scaled, 10, Order::forward, SONDE_COLUMN(gfs_analysis_sea_level_pressure)},
    // gfs_analysis_pressure: the table `gfs_pressures` (irregular)
    {2763, Rule::kelvin, 273.13, Order::reversed, SONDE_COLUMN(gfs_analysis_temperature)},
    {2792, Rule::scaled, 100, Order::reversed, SONDE_COLUMN(gfs_analysis_relative_humidity)},
    {2815, Rule::scaled, 100, Order::reversed, SONDE_COLUMN(gfs_analysis_u_component_wind)},  // element 0 again from word 2839, below
    {2841, Rule::scaled, 100, Order::reversed, SONDE_COLUMN(gfs_analysis_v_component_wind)},
    {2868, Rule::raw, 0, Order::reversed, SONDE_COLUMN(gfs_analysis_geopotential_height)},
    {2899, Rule::scaled, 10, Order::forward, SONDE_COLUMN(temperature_cap_pressure)},
    {2900, Rule::scaled, 10, Order::forward, SONDE_COLUMN(moisture_cap_pressure)},
    {2901, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(gfs_temperature_cap_flag)},
    {2902, Rule::scaled, 10, Order::forward, SONDE_COLUMN(gfs_temperature_cap_pressure)},
    {2903, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(gfs_moisture_cap_flag)},
    {2904, Rule::scaled, 10, Order::forward, SONDE_COLUMN(gfs_moisture_cap_pressure)},
    {2905, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(cfsr_temperature_cap_flag)},
    {2906, Rule::scaled, 10, Order::forward, SONDE_COLUMN(cfsr_temperature_cap_pressure)},
    {2907, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(cfsr_moisture_cap_flag)},
    {2908, Rule::scaled, 10, Order::forward, SONDE_COLUMN(cfsr_moisture_cap_pressure)},
    {2909, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(cfsr_reanalysis_temperature_cap_flag)},
    {2910, Rule::scaled, 10, Order::forward, SONDE_COLUMN(cfsr_reanalysis_temperature_cap_pressure)},
    {2911, Rule::flag_byte, 0, Order::forward, SONDE_COLUMN(cfsr_reanalysis_moisture_cap_flag)},
    {2912, Rule::scaled, 10, Order::forward, SONDE_COLUMN(cfsr_reanalysis_moisture_cap_pressure)},
};
// clang-format on

constexpr int u_wind_top_word = 2839;
constexpr int gfs_date_year_word = 2759;
constexpr int gfs_date_month_day_word = 2760;

std::int8_t superadiabaticFlag(std::int16_t w) {
    // The whole 16-bit value is tested before any narrowing.
    return (w < 0 || w > 3) ? missing_byte : static_cast<std::int8_t>(w);
}

float floatValue(const FieldRule& field, std::int16_t w) {
    switch (field.rule) {
        case Rule::scaled:
            return scaledValue(w, field.param);
        case Rule::kelvin:
            return kelvinValue(w, field.param);
        case Rule::exponential:
            return exponentialValue(w);
        default:
            return static_cast<float>(w);  // raw rule: the missing word arrives as -32768.0
    }
}

void decodeField(const FieldRule& field, RecordWords words, SoundingRow& row) {
    const Column& column = field.column;
    for (int i = 0; i < column.count; ++i) {
        std::int16_t w = words[static_cast<std::size_t>(field.word + i)];
        int slot = field.order == Order::reversed ? column.count - 1 - i : i;
        switch (column.type) {
            case ValueType::byte:
                columnValues<std::int8_t>(row, column)[slot] =
                    field.rule == Rule::range_0_to_3 ? superadiabaticFlag(w) : flagByte(w);
                break;
            case ValueType::short_int:
                columnValues<std::int16_t>(row, column)[slot] = w;
                break;
            case ValueType::integer:
                columnValues<std::int32_t>(row, column)[slot] = w;
                break;
            case ValueType::real:
                columnValues<float>(row, column)[slot] = floatValue(field, w);
                break;
            case ValueType::text:
                break;
        }
    }
}

}  // namespace

void decodeIdentity(RecordWords words, SoundingRow& row) {
    // Station id: each of words 29 to 31 carries two character codes as decimal
    // digit pairs (code1 * 100 + code2); each code becomes the low 8 bits of a byte.
    for (int k = 0; k < 3; ++k) {
        int w = words[29 + k];
        row.sonde_station_id[2 * k] = static_cast<char>(static_cast<std::uint8_t>(w / 100));
        row.sonde_station_id[2 * k + 1] = static_cast<char>(static_cast<std::uint8_t>(w % 100));
    }
    row.sonde_station_id[6] = ' ';
    row.sonde_station_id[7] = ' ';
    row.sonde_station_id[8] = '\0';

    row.latitude = static_cast<float>(words[39] / 128.0);
    row.longitude = static_cast<float>(words[40] / 128.0);

    row.date = recordDate(words);
    int hour = words[38] / 100;  // truncating toward zero, remainder with the word's sign
    int minute = words[38] % 100;
    int second = 0;
    row.time = hour * 10000 + minute * 100 + second;
}

void decodePerSounding(RecordWords words, SoundingRow& row) {
    for (const FieldRule& field : per_sounding_fields) decodeField(field, words, row);

    row.talvek_qc = 0;  // no record word: every sounding passes

    std::int16_t year = words[gfs_date_year_word];
    std::int16_t month_day = words[gfs_date_month_day_word];
    row.gfs_analysis_date = (year == missing_word || month_day == missing_word)
                                ? missing_integer
                                : std::int32_t{year} * 10000 + month_day;

    row.gfs_analysis_pressure = gfs_pressures;

    // The top element of the u-wind profile is taken from word 2839 again,
    // replacing word 2840 (the tropopause u wind) that the run put there.
    row.gfs_analysis_u_component_wind[0] = scaledValue(words[u_wind_top_word], 100);
}

int decodeSounding(RecordWords words, SoundingRow& row) {
    decodeIdentity(words, row);
    decodePerSounding(words, row);
    return decodeLevelProfile(words, row);
}

}  // namespace sonde
