// libFuzzer target: sonde-match's reading of a track file. Any bytes are a track
// file; reading must not crash, read freed memory or hit undefined behaviour, and
// what it gives must keep its shape: an error, or observations with a latitude
// from -90 to 90 and a longitude in [0, 360), the other columns' values one per
// observation and column, no field holding a control byte other than a tab, and
// output column names that are all different. The same bytes read as a binary track
// give an error naming the file or one observation in range a whole record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "match/output.h"
#include "match/track.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_track_reader: %s\n", what);
    std::abort();
}

bool textOnly(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

}  // namespace

// The same bytes as a binary track: an error naming the file, or one observation
// per whole record, each in range.
void checkBinary(std::vector<char>& bytes, std::size_t size) {
    std::FILE* file = fmemopen(bytes.data(), size == 0 ? 1 : size, "r");
    check(file != nullptr, "fmemopen failed");
    if (size == 0) std::fgetc(file);  // the one byte fmemopen needs, read: an empty file
    sonde::match::Track track = sonde::match::readBinaryTrack(file, "track.bin");
    std::fclose(file);
    if (!track.error.empty()) {
        check(track.error.starts_with("track.bin: "), "a binary error that names no file");
        return;
    }
    check(size % sonde::match::binary_record_bytes == 0, "a partial record accepted");
    check(track.observations.size() == size / sonde::match::binary_record_bytes,
          "not one observation a record");
    check(track.extra_names.empty() && track.extra_values.empty(), "columns of a binary track");
    for (const sonde::match::Observation& o : track.observations) {
        check(o.latitude >= -90 && o.latitude <= 90, "a binary latitude outside -90 to 90");
        check(o.longitude >= 0 && o.longitude < 360, "a binary longitude outside [0, 360)");
        check(o.nanoseconds >= 0 && o.nanoseconds < 1000000000, "binary nanoseconds out of range");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // fmemopen reads the bytes as they are, NULs included; it takes no empty buffer.
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0');
    checkBinary(bytes, size);
    std::FILE* file = fmemopen(bytes.data(), size == 0 ? 1 : size, "r");
    check(file != nullptr, "fmemopen failed");
    sonde::match::Track track = sonde::match::readTrack(file, "track.csv");
    std::fclose(file);
    if (!track.error.empty()) {
        check(track.error.starts_with("track.csv line "), "an error that names no line");
        return 0;
    }
    for (const sonde::match::Observation& o : track.observations) {
        check(o.latitude >= -90 && o.latitude <= 90, "a latitude outside -90 to 90");
        check(o.longitude >= 0 && o.longitude < 360, "a longitude outside [0, 360)");
        check(o.nanoseconds >= 0 && o.nanoseconds < 1000000000, "nanoseconds out of range");
    }
    check(track.extra_values.size() == track.observations.size() * track.extra_names.size(),
          "not one value per observation and column");
    for (const std::string& name : track.extra_names)
        check(textOnly(name), "a control byte in a name");
    for (const std::string& value : track.extra_values)
        check(textOnly(value), "a control byte in a value");
    std::vector<std::string> names = sonde::match::extraColumnNames(track.extra_names);
    check(names.size() == track.extra_names.size(), "a column name lost");
    std::set<std::string> unique(names.begin(), names.end());
    for (const char* fixed : {"track_index", "day", "row", "station_id", "distance_km",
                              "observation_time", "observation_latitude"})
        check(unique.insert(fixed).second, "a column named like a fixed one");
    check(unique.size() == names.size() + 7, "two output columns of one name");
    return 0;
}
