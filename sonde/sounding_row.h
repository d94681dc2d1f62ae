// One granule row: every value that one selected sounding puts into sonde.nc.
// Field names follow the netCDF variable names (parentheses dropped). The field
// types are the value types handed to the netCDF library, which converts them to
// the variable's type where the two differ (elevation: 16-bit value, int variable).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sonde {

inline constexpr int num_levels = 118;  // Levels: 18 standard + 100 significant
inline constexpr int num_lpw_layers = 18;
inline constexpr int num_tropo_levels = 5;
inline constexpr int num_gfs_levels = 26;
inline constexpr std::size_t station_id_size = 9;  // six characters, two blanks, NUL

inline constexpr float missing_float = -32768.0f;
inline constexpr std::int16_t missing_short = -32768;
inline constexpr std::int32_t missing_integer = -32768;
inline constexpr std::int8_t missing_byte = -128;

using StationId = std::array<char, station_id_size>;  // NUL-terminated text

struct SoundingRow {
    float latitude{};
    float longitude{};
    std::int32_t date{};
    std::int32_t time{};
    StationId sonde_station_id{};
    std::int8_t synoptic_hour{};
    std::int16_t elevation{};
    std::int16_t report_type{};
    std::int16_t instrument_type{};
    std::int8_t terrain{};
    float lowest_interpolated_pressure{};
    float highest_interpolated_pressure{};
    std::int8_t sonde_qc{};
    std::int8_t talvek_qc{};
    std::int8_t ncep_radiation_corrected_flag{};
    std::int8_t vertical_extent_flag{};
    std::int8_t temperature_profile_capped{};
    std::int8_t profile_superadiabatic{};
    std::int8_t profile_inversion{};
    std::int8_t total_precipitable_water_category{};
    std::int8_t moisture_profile_cap_flag{};
    std::int8_t surface_data_flag{};
    float maximum_inversion_depth{};
    float tropopause_pressure_calculated{};
    std::int8_t moisture_surface_boundary_layer{};
    float highest_interpolated_moisture_pressure{};
    std::int8_t wvmr_anomaly{};
    std::int8_t wvmr_event_1_detected{};
    std::int8_t wvmr_extreme_event_1_detected{};
    std::int8_t wvmr_event_2_detected{};
    std::int8_t wvmr_negative_event_detected{};
    std::int8_t wvmr_extreme_negative_event_detected{};
    std::int8_t utls_anomaly_detected{};
    std::int8_t inversion_type{};
    std::int8_t constant_dewpoint_depression{};
    std::int8_t duplicate_sonde_flag{};
    std::int8_t moisture_screening_tier_2_score{};
    std::int8_t moisture_screening_adjustment{};
    float top_of_surface_boundary_layer{};
    float tropopause_pressure{};
    float surface_pressure{};
    float surface_temperature{};
    float surface_water_vapor_mixing_ratio{};
    float surface_dewpoint_temperature{};
    float lowest_level_water_vapor_mixing_ratio{};
    float highest_level_water_vapor_mixing_ratio{};
    std::int8_t suan_network_flag{};
    std::int8_t gcos_network_flag{};
    std::int8_t gruan_network_flag{};
    float total_precipitable_water{};
    std::array<float, 18> layer_precipitable_water{};
    float pressure_above_utls_anomaly{};
    float temperature_extrapolation_pressure{};
    std::int8_t climatological_limits_flag{};
    std::int8_t dewpoint_temperature_flag{};
    std::int8_t uncapped_vertical_extent_flag{};
    std::int8_t temperature_data_gap_flag{};
    std::int8_t moisture_data_gap_flag{};
    std::int8_t ncep_screening_flag{};
    std::array<float, 5> tropopause_deflection_point_pressure{};
    std::array<float, 5> reported_tropopause_pressure{};
    std::array<float, 5> calculated_tropopause_pressure{};
    std::int8_t tropopause_qc_flag{};
    float surface_radcor_temperature{};
    std::int8_t surface_pressure_qc{};
    std::int8_t surface_temperature_qc{};
    std::int8_t surface_relative_humidity_qc{};
    float surface_wind_direction{};
    float surface_wind_speed{};
    std::int16_t low_cloud_amount{};
    std::int16_t low_cloud_type{};
    float low_cloud_fraction{};
    std::int16_t radiation_correction_code{};
    std::int16_t base_of_low_cloud_height{};
    std::int16_t base_of_low_cloud_height_lut{};
    std::int16_t mid_cloud_type{};
    std::int16_t high_cloud_type{};
    std::int8_t virtual_temperature_conversion_flag{};
    std::int8_t text_file_report_flag{};
    float launch_point_solar_zenith_angle{};
    std::int8_t day_night_flag{};
    float gfs_analysis_latitude{};
    float gfs_analysis_longitude{};
    std::int32_t gfs_analysis_date{};
    std::int8_t gfs_analysis_time{};
    float gfs_distance_from_sonde{};
    std::array<float, 26> gfs_analysis_pressure{};
    std::array<float, 26> gfs_analysis_temperature{};
    float gfs_analysis_surface_temperature{};
    float gfs_analysis_tropopause_temperature{};
    std::array<float, 26> gfs_analysis_relative_humidity{};
    std::array<float, 26> gfs_analysis_u_component_wind{};
    std::array<float, 26> gfs_analysis_v_component_wind{};
    float gfs_analysis_tropopause_u_component_wind{};
    float gfs_analysis_tropopause_v_component_wind{};
    std::array<float, 26> gfs_analysis_geopotential_height{};
    float gfs_analysis_surface_geopotential_height{};
    float gfs_analysis_tropopause_geopotential_height{};
    float gfs_analysis_surface_pressure{};
    float gfs_analysis_tropopause_pressure{};
    float gfs_analysis_sea_level_pressure{};
    float temperature_cap_pressure{};
    float moisture_cap_pressure{};
    std::int8_t gfs_temperature_cap_flag{};
    float gfs_temperature_cap_pressure{};
    std::int8_t gfs_moisture_cap_flag{};
    float gfs_moisture_cap_pressure{};
    std::int8_t cfsr_temperature_cap_flag{};
    float cfsr_temperature_cap_pressure{};
    std::int8_t cfsr_moisture_cap_flag{};
    float cfsr_moisture_cap_pressure{};
    std::int8_t cfsr_reanalysis_temperature_cap_flag{};
    float cfsr_reanalysis_temperature_cap_pressure{};
    std::int8_t cfsr_reanalysis_moisture_cap_flag{};
    float cfsr_reanalysis_moisture_cap_pressure{};
    std::array<std::int8_t, 118> standard_or_significant_level_flag{};
    std::array<float, 118> pressure{};
    std::array<float, 118> temperature{};
    std::array<float, 118> radiation_corrected_temperature{};
    std::array<float, 118> cfsr_forecast_temperature{};
    std::array<float, 118> cfsr_reanalysis_temperature{};
    std::array<float, 118> water_vapor_mixing_ratio{};
    std::array<float, 118> radiation_corrected_water_vapor_mixing_ratio{};
    std::array<float, 118> cfsr_forecast_water_vapor_mixing_ratio{};
    std::array<float, 118> cfsr_reanalysis_water_vapor_mixing_ratio{};
    std::array<float, 118> gfs_forecast_background_temperature{};
    std::array<float, 118> gfs_forecast_background_water_vapor_mixing_ratio{};
    std::array<float, 118> balloon_drift_time_delta{};
    std::array<float, 118> balloon_drift_latitude{};
    std::array<float, 118> balloon_drift_longitude{};
    std::array<float, 118> geopotential_height{};
    std::array<float, 118> wind_direction{};
    std::array<float, 118> wind_speed{};
    std::array<std::int8_t, 118> pressure_qc_flag{};
    std::array<std::int8_t, 118> temperature_qc_flag{};
    std::array<std::int8_t, 118> humidity_qc_flag{};
    std::array<std::int8_t, 118> geopotential_height_qc_flag{};
    std::array<std::int8_t, 118> wind_qc_flag{};
    std::array<std::int8_t, 118> level_missing_flag{};
};

// Where a value lives inside SoundingRow and how it is stored: the variable
// table of the granule and the record-word table of the decoder both point
// into the row through a Column.
enum class ValueType { byte, short_int, integer, real, text };

struct Column {
    std::size_t offset;
    ValueType type;
    int count;  // values per row: 1, or the length of the second dimension
};

namespace detail {
template <class T>
struct ColumnTraits;
template <>
struct ColumnTraits<std::int8_t> {
    static constexpr ValueType type = ValueType::byte;
    static constexpr int count = 1;
};
template <>
struct ColumnTraits<std::int16_t> {
    static constexpr ValueType type = ValueType::short_int;
    static constexpr int count = 1;
};
template <>
struct ColumnTraits<std::int32_t> {
    static constexpr ValueType type = ValueType::integer;
    static constexpr int count = 1;
};
template <>
struct ColumnTraits<float> {
    static constexpr ValueType type = ValueType::real;
    static constexpr int count = 1;
};
template <std::size_t N>
struct ColumnTraits<std::array<char, N>> {
    static constexpr ValueType type = ValueType::text;
    static constexpr int count = 1;
};
template <class T, std::size_t N>
struct ColumnTraits<std::array<T, N>> {
    static constexpr ValueType type = ColumnTraits<T>::type;
    static constexpr int count = static_cast<int>(N);
};
}  // namespace detail

template <class T>
constexpr Column columnOf(std::size_t offset) {
    return Column{offset, detail::ColumnTraits<T>::type, detail::ColumnTraits<T>::count};
}

#define SONDE_COLUMN(field) \
    ::sonde::columnOf<decltype(::sonde::SoundingRow::field)>(offsetof(::sonde::SoundingRow, field))

// Typed access to the values of a column within one row.
template <class T>
T* columnValues(SoundingRow& row, const Column& column) {
    return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(&row) + column.offset);
}
template <class T>
const T* columnValues(const SoundingRow& row, const Column& column) {
    return reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(&row) + column.offset);
}

static_assert(std::is_standard_layout_v<SoundingRow>);

}  // namespace sonde
