#include "schema/cf_view.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "schema/json_text.h"

namespace sonde {

namespace {

Attribute text(const char* name, const std::string& value) {
    return Attribute{name, AttributeType::text, value, {}};
}

// The attribute type of a value of each value type, in ValueType's order.
constexpr AttributeType attribute_types[num_value_types] = {
    AttributeType::byte, AttributeType::short_int, AttributeType::integer, AttributeType::real,
    AttributeType::text};

AttributeType attributeType(ValueType type) {
    return attribute_types[static_cast<std::size_t>(type)];
}

std::vector<double> numbers(const char* blank_separated) {
    std::vector<double> values;
    std::istringstream in(blank_separated);
    double value = 0;
    while (in >> value) values.push_back(value);
    return values;
}

bool isOneOf(const VariableDefinition& variable, std::initializer_list<Var> vars) {
    for (Var var : vars)
        if (&variable == &variableOf(var)) return true;
    return false;
}

// The coordinates of a variable: the profile's launch time and position, and
// for a level variable the level's pressure.
std::string coordinatesOf(const VariableDefinition& variable) {
    std::string coordinates = std::string(launch_time_name) + " " + variableOf(Var::latitude).name +
                              " " + variableOf(Var::longitude).name;
    if (variable.dims == Dims::levels && !isOneOf(variable, {Var::pressure}))
        coordinates += std::string(" ") + variableOf(Var::pressure).name;
    return coordinates;
}

// ---- JSON ----

std::string jsonNumber(double value, AttributeType type) {
    char text[32];
    if (type == AttributeType::real || type == AttributeType::double_real)
        std::snprintf(text, sizeof text, "%.1f", value);  // the markers and codes are whole
    else
        std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string jsonValue(const Attribute& attribute, bool list) {
    if (attribute.type == AttributeType::text) return jsonString(attribute.text);
    if (!list && attribute.values.size() == 1)
        return jsonNumber(attribute.values[0], attribute.type);
    std::string out = "[";
    for (std::size_t k = 0; k < attribute.values.size(); ++k)
        out += (k > 0 ? ", " : "") + jsonNumber(attribute.values[k], attribute.type);
    return out + "]";
}

std::string jsonObject(const std::vector<Attribute>& attributes, const char* indent) {
    if (attributes.empty()) return "{}";
    std::string out = "{";
    for (std::size_t k = 0; k < attributes.size(); ++k)
        out += std::string(k > 0 ? "," : "") + "\n" + indent + "  " +
               jsonString(attributes[k].name) + ": " +
               jsonValue(attributes[k], attributes[k].name == "flag_values");
    return out + "\n" + indent + "}";
}

std::vector<Attribute> defaultAttributes(const VariableDefinition& variable) {
    if (variable.attribute_name == nullptr) return {};
    return {text(variable.attribute_name, variable.attribute_text)};
}

}  // namespace

std::vector<Attribute> cfGlobalAttributes() {
    return {text("Conventions", "CF-1.10"), text("featureType", "profile")};
}

std::vector<Attribute> cfVariableAttributes(const VariableDefinition& variable) {
    std::vector<Attribute> attributes;
    attributes.push_back(text("long_name", variable.long_name));
    if (variable.standard_name != nullptr)
        attributes.push_back(text("standard_name", variable.standard_name));
    if (variable.units != nullptr) attributes.push_back(text("units", variable.units));
    if (variable.type != ValueType::text)
        attributes.push_back(
            {"_FillValue", attributeType(variable.type), "", {missingMarker(variable.type)}});
    // The physical bounds as the valid range: a reader that applies CF's valid_min
    // and valid_max (netCDF4-python does) masks what no atmosphere holds.
    if (const std::optional<PhysicalBounds> bounds = boundsOf(variable.standard_name);
        bounds && variable.type != ValueType::text) {
        attributes.push_back({"valid_min", attributeType(variable.type), "", {bounds->low}});
        attributes.push_back({"valid_max", attributeType(variable.type), "", {bounds->high}});
    }
    if (variable.flag_values != nullptr) {
        attributes.push_back(
            {"flag_values", attributeType(variable.type), "", numbers(variable.flag_values)});
        attributes.push_back(text("flag_meanings", variable.flag_meanings));
    }
    // The axes of the profile's position and of its vertical coordinate.
    if (isOneOf(variable, {Var::latitude})) attributes.push_back(text("axis", "Y"));
    if (isOneOf(variable, {Var::longitude})) attributes.push_back(text("axis", "X"));
    if (isOneOf(variable, {Var::pressure})) {
        attributes.push_back(text("positive", "down"));
        attributes.push_back(text("axis", "Z"));
    }
    if (!isOneOf(variable, {Var::latitude, Var::longitude}))
        attributes.push_back(text("coordinates", coordinatesOf(variable)));
    return attributes;
}

std::vector<Attribute> cfMergedAttributes(const VariableDefinition& variable) {
    std::vector<Attribute> merged = defaultAttributes(variable);
    for (const Attribute& attribute : cfVariableAttributes(variable)) {
        if (!merged.empty() && merged[0].name == attribute.name)
            merged[0] = attribute;
        else
            merged.push_back(attribute);
    }
    return merged;
}

std::vector<Attribute> launchTimeAttributes() {
    return {text("long_name", "launch time"),
            text("standard_name", "time"),
            text("units", "seconds since 1970-01-01 00:00:00"),
            text("calendar", "standard"),
            text("axis", "T"),
            {"_FillValue", AttributeType::double_real, "", {missing_double}}};
}

std::vector<Attribute> profileIdAttributes() {
    return {text("long_name", "profile id: station id and launch time"),
            text("cf_role", "profile_id")};
}

std::vector<Attribute> profileNumberAttributes() {
    return {text("long_name",
                 "profile number: the day (yyyymmdd) times 100000 plus the row in its granule"),
            text("units", "1")};
}

std::int64_t profileNumber(int day, int row) {
    return static_cast<std::int64_t>(day) * profiles_per_day + row;
}

std::string isoTime(double seconds) {
    const auto whole = static_cast<std::time_t>(std::floor(seconds));
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return out;
}

std::vector<std::string> profileIds(const std::vector<std::string>& station_ids,
                                    const std::vector<double>& launch_times, int day) {
    const std::size_t rows = station_ids.size();
    std::vector<std::string> keys(rows);
    std::map<std::string, int> uses;
    for (std::size_t r = 0; r < rows; ++r) {
        if (launch_times[r] == missing_double) continue;
        std::string time = isoTime(launch_times[r]);  // yyyy-mm-ddThh:mm:ssZ
        std::erase(time, '-');
        std::erase(time, ':');
        keys[r] = station_ids[r] + "_" + time;
        ++uses[keys[r]];
    }
    std::vector<std::string> ids(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string row = "_r" + std::to_string(r);
        if (keys[r].empty())
            ids[r] = station_ids[r] + "_" + std::to_string(day) + row;
        else
            ids[r] = uses[keys[r]] > 1 ? keys[r] + row : keys[r];
    }
    return ids;
}

double launchTime(std::int32_t date, std::int32_t time) {
    using namespace std::chrono;
    if (date < 10101 || time < 0) return missing_double;
    const year_month_day day{year{date / 10000}, month{static_cast<unsigned>(date / 100 % 100)},
                             std::chrono::day{static_cast<unsigned>(date % 100)}};
    const int hours = time / 10000, minutes = time / 100 % 100, seconds = time % 100;
    if (!day.ok() || hours > 23 || minutes > 59 || seconds > 59) return missing_double;
    const auto since_epoch = sys_days{day}.time_since_epoch();
    return static_cast<double>(duration_cast<std::chrono::seconds>(since_epoch).count()) +
           hours * 3600.0 + minutes * 60.0 + seconds;
}

double missingMarker(ValueType type) {
    const ValueTypeDescription& description = describeType(type);
    return description.has_missing_marker ? description.missing_marker : missing_float;
}

namespace {

// How each variable's values come from its record words, from the variable
// table: the rule's name and its divisor or kelvin offset (0 for the other rules).
constexpr const char* ruleName(Rule rule) {
    switch (rule) {
        case Rule::own_code:
            return "own_code";
        case Rule::flag_byte:
            return "flag_byte";
        case Rule::range_0_to_3:
            return "range_0_to_3";
        case Rule::raw:
            return "raw";
        case Rule::scaled:
            return "scaled";
        case Rule::kelvin:
            return "kelvin";
        case Rule::exponential:
            return "exponential";
        case Rule::dewpoint:
            return "dewpoint";
        case Rule::height:
            return "height";
    }
    return "own_code";
}

// The granule's dimensions, each under the key of what it counts.
constexpr std::pair<const char*, Dims> dimension_keys[num_dims] = {{"rows", Dims::scalar},
                                                                   {"levels", Dims::levels},
                                                                   {"lpw", Dims::lpw},
                                                                   {"tropopause", Dims::tropo},
                                                                   {"gfs", Dims::fcst}};
constexpr bool everyDimensionHasItsKey() {
    for (std::size_t d = 0; d < num_dims; ++d)
        if (dimension_keys[d].first == nullptr ||
            static_cast<std::size_t>(dimension_keys[d].second) != d)
            return false;
    return true;
}
static_assert(everyDimensionHasItsKey(), "dimension_keys names every Dims, in its order");

// The global attribute that gives each numeric value type's missing marker.
std::string markerAttributesJson() {
    std::string out;
    for (ValueType type :
         {ValueType::byte, ValueType::short_int, ValueType::integer, ValueType::real})
        out += (out.empty() ? "{" : ", ") + jsonString(typeName(type)) + ": " +
               jsonString(markerAttribute(type));
    return out + "}";
}

std::string dimensionsJson() {
    std::string out;
    for (const auto& [key, dims] : dimension_keys)
        out +=
            (out.empty() ? "{" : ", ") + jsonString(key) + ": " + jsonString(dimensionName(dims));
    return out + "}";
}

// How analysis may treat a variable, and its physical bounds where it has some.
std::string kindAndBoundsJson(const VariableDefinition& variable) {
    std::string out = "\n      \"kind\": " + jsonString(kindName(variable.kind)) + ",";
    if (const std::optional<PhysicalBounds> bounds = boundsOf(variable.standard_name))
        out += "\n      \"bounds\": [" + jsonNumber(bounds->low, AttributeType::real) + ", " +
               jsonNumber(bounds->high, AttributeType::real) + "],";
    return out;
}

std::string decodingJson(std::size_t index) {
    const VariableDescription& variable = variable_table[index];
    const double param = variable.divisor != 0 ? variable.divisor : variable.kelvin_offset;
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, param).ptr;
    return std::string("{\"rule\": ") + jsonString(ruleName(variable.rule)) +
           ", \"param\": " + std::string(text, end) + "}";
}

}  // namespace

std::string variablesJson() {
    std::string out = "{\n  \"format_version\": 1,\n";
    out += "  \"global_attributes_cf\": " + jsonObject(cfGlobalAttributes(), "  ") + ",\n";
    out += "  \"missing_markers\": {\"byte\": " + jsonNumber(missing_byte, AttributeType::byte) +
           ", \"short\": " + jsonNumber(missing_short, AttributeType::short_int) +
           ", \"int\": " + jsonNumber(missing_integer, AttributeType::integer) +
           ", \"float\": " + jsonNumber(missing_float, AttributeType::real) + "},\n";
    out += "  \"marker_attributes\": " + markerAttributesJson() + ",\n";
    out += "  \"dimensions\": " + dimensionsJson() + ",\n";
    out += "  \"launch_time\": {\"name\": " + jsonString(launch_time_name) +
           ", \"type\": \"double\", \"dimensions\": [" + jsonString(dimensionName(Dims::scalar)) +
           "],\n" + "    \"attributes\": " + jsonObject(launchTimeAttributes(), "    ") + "},\n";
    out += "  \"variables\": {";
    bool first = true;
    std::size_t index = 0;
    for (const VariableDefinition& variable : granuleVariables()) {
        out += std::string(first ? "" : ",") + "\n    " + jsonString(variable.name) + ": {";
        first = false;
        out += "\n      \"type\": " + jsonString(typeName(variable.type)) + ",";
        out += "\n      \"dimensions\": [" + jsonString(dimensionName(Dims::scalar));
        if (variable.dims != Dims::scalar) out += ", " + jsonString(dimensionName(variable.dims));
        out += "],";
        out += "\n      \"decoding\": " + decodingJson(index++) + ",";
        out += kindAndBoundsJson(variable);
        out += "\n      \"attributes\": " + jsonObject(defaultAttributes(variable), "      ") + ",";
        out +=
            "\n      \"cf_attributes\": " + jsonObject(cfVariableAttributes(variable), "      ") +
            "\n    }";
    }
    return out + "\n  }\n}\n";
}

}  // namespace sonde
