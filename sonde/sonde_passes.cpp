#include "sonde/sonde_passes.h"

#include <cstdio>

namespace sonde {

namespace {

// The date words (35 to 37) lie in the first 38 words of a record.
constexpr std::size_t date_prefix_bytes = 2 * (day_word + 1);

}  // namespace

bool openForPass(const char* file_name, InputFile& file, PassResult& result) {
    if (!openInputFile(file_name, file)) {
        result.failure = file.failure;
        return false;
    }
    result.opened = true;
    result.record_length = file.header.record_length;
    result.file_type = fileTypeCode(file.header.record_length);
    return true;
}

PassResult countCollocations(int day_to_process, const char* file_name, CountedRecords* counted) {
    PassResult result;
    InputFile file;
    if (counted != nullptr) *counted = CountedRecords{};
    if (!openForPass(file_name, file, result)) return result;

    Framing framing = frameRecords(file.header, file.size, file_name);
    if (!framing.warning.empty()) std::printf("%s\n", framing.warning.c_str());
    result.damaged = !framing.warning.empty();

    result.read_whole = forEachRecord(file, framing.records, date_prefix_bytes,
                                      [&](std::int64_t index, const std::uint8_t* record) {
                                          if (recordDate(record) != day_to_process) return;
                                          ++result.selected;
                                          if (counted != nullptr) counted->indices.push_back(index);
                                      });
    if (counted != nullptr && result.read_whole) {
        counted->usable = true;
        counted->identity = file.identity;
        counted->header = file.header;
    }
    if (!result.read_whole) {
        result.damaged = true;
        std::printf(
            "Warning: %s could not be read to its end; only %d soundings of it are counted.\n",
            file_name, result.selected);
    }
    return result;
}

}  // namespace sonde
