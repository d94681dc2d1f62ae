#include "sonde/sonde_passes.h"

#include <array>
#include <cstdio>

namespace sonde {

namespace {

// The date words (35 to 37) lie in the first 38 words of a record.
constexpr std::size_t date_prefix_bytes = 2 * (day_word + 1);

}  // namespace

PassResult countCollocations(int day_to_process, const char* file_name) {
    PassResult result;
    InputFile file;
    if (!openInputFile(file_name, file)) return result;
    result.opened = true;
    result.record_length = file.header.record_length;
    result.file_type = fileTypeCode(file.header.record_length);

    Framing framing = frameRecords(file.header, file.size, file_name);
    if (!framing.warning.empty()) std::printf("%s\n", framing.warning.c_str());

    result.read_whole = forEachRecord(file, framing.records, date_prefix_bytes,
                                      [&](std::int64_t, const std::uint8_t* record) {
                                          if (recordDate(record) == day_to_process)
                                              ++result.selected;
                                      });
    if (!result.read_whole) {
        std::printf(
            "Warning: %s could not be read to its end; only %d soundings of it are counted.\n",
            file_name, result.selected);
    }
    return result;
}

PassResult forEachSelectedRecord(int day_to_process, const char* file_name,
                                 const SelectedRecordVisitor& visit) {
    PassResult result;
    InputFile file;
    if (!openInputFile(file_name, file)) return result;
    result.opened = true;
    result.record_length = file.header.record_length;
    result.file_type = fileTypeCode(file.header.record_length);
    if (result.file_type != decoded_file_type) return result;

    Framing framing = frameRecords(file.header, file.size, file_name);
    std::array<std::int16_t, record_words> words{};
    result.read_whole = forEachRecord(file, framing.records, type3_record_length,
                                      [&](std::int64_t index, const std::uint8_t* record) {
                                          if (recordDate(record) != day_to_process) return;
                                          for (std::size_t k = 0; k < words.size(); ++k)
                                              words[k] = recordWord(record, k);
                                          visit(index, result.selected++, words);
                                      });
    return result;
}

}  // namespace sonde
