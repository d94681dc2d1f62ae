// Framing of unified sonde files and the counting pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "granule/granule.h"
#include "sonde/sonde_passes.h"
#include "sonde/unified_file.h"
#include "tests/support.h"
#include "tools/unified_file_writer.h"

namespace sonde {
namespace {

using test::TempDir;

// The filler bytes sit just outside the three words, which lie at bytes 8 to 11, 16 to 19 and 24
// to 27. A parser reading one byte too early or too late would pick up 0xAB and fail a comparison.
TEST(Header, ReadsThreeLittleEndianWordsAndIgnoresTheRest) {
    UnifiedFileLayout layout;
    layout.header_length = 40;
    layout.record_length = 6500;
    // Four different bytes, so a swapped byte order gives another number: the lowest, 0x04, has to
    // come from byte 24.
    layout.num_records = 0x01020304;
    std::vector<std::uint8_t> bytes = encodeUnifiedFile(layout);
    for (std::size_t i : {0u, 7u, 12u, 15u, 20u, 23u, 28u, 39u}) bytes[i] = 0xAB;
    FileHeader header = parseHeader(bytes);
    EXPECT_EQ(header.header_length, 40);
    EXPECT_EQ(header.record_length, 6500);
    EXPECT_EQ(header.num_records, 0x01020304);
}

// The 20 bytes end right after the record length. The count would start at byte 24, past the end,
// and must come out as 0 without a read beyond the vector. The record length is 0x64 + 0x19 * 256
// = 100 + 6400 = 6500.
TEST(Header, ShortFileReadsMissingBytesAsZero) {
    std::vector<std::uint8_t> bytes(20, 0);
    bytes[8] = 32;
    bytes[16] = 0x64;
    bytes[17] = 0x19;
    FileHeader header = parseHeader(bytes);
    EXPECT_EQ(header.header_length, 32);
    EXPECT_EQ(header.record_length, 6500);
    EXPECT_EQ(header.num_records, 0);
}

// The match is exact: 6501 has no type although it is one byte from type 3, and zero or negative
// lengths get no_file_type rather than an error.
TEST(FileType, CodeFromRecordLength) {
    struct Case {
        std::int32_t record_length;
        int code;
    };
    for (Case c :
         {Case{4000, 1}, Case{6000, 2}, Case{6500, 3}, Case{8500, 5}, Case{7000, no_file_type},
          Case{0, no_file_type}, Case{-6500, no_file_type}, Case{6501, no_file_type}}) {
        EXPECT_EQ(fileTypeCode(c.record_length), c.code) << c.record_length;
    }
    // If the two codes were equal, a file of unknown record length would pass for one with
    // 6500-byte records.
    EXPECT_NE(no_file_type, 3);
}

// One header and file size with the framing they must give. No file is made: frameRecords works
// from the numbers and uses the name for its warning text.
struct FramingCase {
    const char* label;
    FileHeader header;
    std::int64_t file_size;
    std::int64_t records;
    // Counted records that do not fit wholly in the file. It is 0 for a negative count, since
    // nothing was promised.
    std::int64_t missing;
    bool warns;
};

// The room for records is the file size less the header length, divided by the record length and
// rounded down. With 32 + 3 * 6500 - 1 bytes, 19499 / 6500 leaves 2 whole records, so 1 of 3 is
// missing. A negative count uses no records, and warns when at least one whole record is there:
// 6500 bytes after the header warn, 6499 do not. A length of 76 is accepted and 70 is not, as the
// date words need the first 76 bytes of a record.
TEST(Framing, OnlyWholeRecordsInsideTheFileAreUsed) {
    // clang-format off
    const FramingCase cases[] = {
        {"agrees",               {32, 6500, 3},       32 + 3 * 6500,      3, 0, false},
        {"longer than needed",   {32, 6500, 3},       32 + 3 * 6500 + 7,  3, 0, false},
        // More whole records than the header counts: the count is kept, with a warning.
        {"a record uncounted",   {32, 6500, 3},       32 + 4 * 6500 + 7,  3, 0, true},
        {"counts none of 2000",  {32, 6500, 0},       32 + 2000 * 6500,   0, 0, true},
        {"counts 1000 of 1919",  {32, 6500, 1000},    32 + 1919 * 6500,   1000, 0, true},
        {"last record cut",      {32, 6500, 3},       32 + 3 * 6500 - 1,  2, 1, true},
        {"no room for records",  {32, 6500, 3},       32,                 0, 3, true},
        {"shorter than header",  {32, 6500, 3},       10,                 0, 3, true},
        {"zero records",         {32, 6500, 0},       32,                 0, 0, false},
        {"negative count",       {32, 6500, -4},      32 + 6500,          0, 0, true},
        {"negative count, empty", {32, 6500, -4},     32 + 6499,          0, 0, false},
        {"negative header",      {-8, 6500, 2},       32 + 2 * 6500,      0, 2, true},
        {"record too short",     {32, 70, 2},         32 + 2 * 70,        0, 2, true},
        {"record of 76 bytes",   {32, 76, 2},         32 + 2 * 76,        2, 0, false},
        {"zero record length",   {32, 0, 2},          1000,               0, 2, true},
        {"huge count",           {32, 6500, INT_MAX}, 32 + 5 * 6500,      5, INT_MAX - 5LL, true},
        // Too short to hold a header: an empty file (a failed transfer), a cut header.
        {"empty file",           {0, 0, 0},           0,                  0, 0, true},
        {"27 bytes",             {0, 0, 0},           27,                 0, 0, true},
        {"header cut, no records", {64, 6500, 0},     40,                 0, 0, true},
        {"bare 28-byte header",  {28, 6500, 0},       28,                 0, 0, false},
    };
    // clang-format on
    for (const FramingCase& c : cases) {
        Framing framing = frameRecords(c.header, c.file_size, "raob_test.file");
        EXPECT_EQ(framing.records, c.records) << c.label;
        EXPECT_EQ(framing.missing, c.missing) << c.label;
        EXPECT_EQ(!framing.warning.empty(), c.warns) << c.label;
        if (c.warns) {
            EXPECT_NE(framing.warning.find("raob_test.file"), std::string::npos) << c.label;
        }
    }
}

// The number of whole records is worked out from the size, so the 3 spare bytes in the second call
// do not add to the 2000. A count of 0 is reported in the same words as any other count that is
// too low.
TEST(Framing, UndercountingHeaderWarningNamesTheFileAndBothCounts) {
    EXPECT_EQ(frameRecords({32, 6500, 1000}, 32 + 1919 * 6500, "raob_baseday.file").warning,
              "Warning: raob_baseday.file holds 1919 whole records, but its header counts 1000; "
              "only the counted records are used.");
    EXPECT_EQ(frameRecords({32, 6500, 0}, 32 + 2000 * 6500 + 3, "raob_after.file").warning,
              "Warning: raob_after.file holds 2000 whole records, but its header counts 0; only "
              "the counted records are used.");
}

TEST(Framing, TruncationWarningText) {
    // After the header there are 19600 bytes: 3 whole records and 100 bytes of a fourth. The cut
    // record counts as missing, hence 5 - 3 = 2.
    Framing framing = frameRecords({32, 6500, 5}, 32 + 3 * 6500 + 100, "raob_after.file");
    EXPECT_EQ(framing.warning,
              "Warning: raob_after.file is shorter than its header says: 2 of its 5 records are "
              "missing; only the 3 whole records are used.");
}

// ---- Counting pass ---------------------------------------------------------------

RecordData dated(int yyyymmdd, std::int32_t record_length = 6500) {
    // The length is in bytes and must match the layout's record_length in the tests that change
    // it.
    RecordData record = makeRecord({}, record_length);
    setRecordDate(record, yyyymmdd, 1200);
    return record;
}

// One file is counted for three days. The 15th is at indices 0, 2 and 4, giving 3; the 14th is at
// index 1 alone; the 17th is absent, which gives 0 and is not a failure.
TEST(Counting, CountsRecordsOfTheDayByTheirDateWordsAlone) {
    TempDir dir;
    UnifiedFileLayout layout;
    layout.records = {dated(20240115), dated(20240114), dated(20240115), dated(20240116),
                      dated(20240115)};
    layout.records[1][38] = 2330;  // late on the day before: still the day before
    ASSERT_TRUE(writeUnifiedFile(dir.file("f"), layout));
    PassResult day = countCollocations(20240115, dir.file("f").c_str());
    EXPECT_TRUE(day.opened);
    EXPECT_TRUE(day.read_whole);
    EXPECT_EQ(day.selected, 3);
    EXPECT_EQ(day.file_type, 3);
    EXPECT_EQ(day.record_length, 6500);
    EXPECT_EQ(countCollocations(20240114, dir.file("f").c_str()).selected, 1);
    EXPECT_EQ(countCollocations(20240117, dir.file("f").c_str()).selected, 0);
}

// Length 200 belongs to no file type, yet its records are counted: the count needs the date words
// and not the type. The type is reported as no_file_type and left to the caller to judge.
TEST(Counting, RecordsOfEveryTypeAreCounted) {
    for (std::int32_t length : {4000, 6000, 8500, 200}) {
        TempDir dir;
        UnifiedFileLayout layout;
        layout.record_length = length;
        layout.records = {dated(20240115, length), dated(20240115, length),
                          dated(20240101, length)};
        ASSERT_TRUE(writeUnifiedFile(dir.file("f"), layout));
        PassResult pass = countCollocations(20240115, dir.file("f").c_str());
        EXPECT_EQ(pass.selected, 2) << length;
        EXPECT_EQ(pass.file_type, length == 200 ? no_file_type : fileTypeCode(length)) << length;
    }
}

TEST(Counting, TruncatedFileCountsWholeRecordsOnly) {
    TempDir dir;
    UnifiedFileLayout layout;
    layout.records = {dated(20240115), dated(20240115), dated(20240115)};
    // The 80 bytes left of the third record cover the 76 that a date check reads. Without the
    // limit set by the framing, this record would be counted as well, giving 3.
    layout.truncate_to =
        32 + 2 * 6500 + 80;  // the third record's date words are there, the rest not
    ASSERT_TRUE(writeUnifiedFile(dir.file("f"), layout));
    testing::internal::CaptureStdout();
    int count = countCollocations(20240115, dir.file("f").c_str()).selected;
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 2);
    EXPECT_NE(printed.find("1 of its 3 records are missing"), std::string::npos) << printed;
}

// A file cut short after it was opened and framed (another program writing it):
// the records read are those wholly read, and the pass says it did not read the
// file to its end, whether it reads each record's date words alone or records whole.
TEST(Counting, AFileCutAfterFramingIsNotReadToItsEnd) {
    // 76 bytes is the part of a record up to the end of its date words; the other prefix is a
    // whole record. The two may be read in different ways, so both are tried.
    for (std::size_t prefix : {std::size_t{76}, std::size_t{type3_record_length}}) {
        TempDir dir;
        UnifiedFileLayout layout;
        layout.records.assign(5, dated(20240115));
        ASSERT_TRUE(writeUnifiedFile(dir.file("f"), layout));
        InputFile file;
        ASSERT_TRUE(openInputFile(dir.file("f").c_str(), file));
        // Framed while all 5 records are there. This count stays at 5 after the cut below, so the
        // read loop itself has to notice the missing bytes.
        const Framing framing = frameRecords(file.header, file.size, "f");
        ASSERT_EQ(framing.records, 5);
        // Leaves 2 whole records and 100 bytes of the third: enough for its 76-byte prefix but not
        // for the whole record. How many records are seen can thus depend on the prefix, and the
        // check below asks just for fewer than 5.
        std::filesystem::resize_file(dir.file("f"), 32 + 2 * 6500 + 100);
        int seen = 0;
        const bool read = forEachRecord(file, framing.records, prefix,
                                        [&](std::int64_t, const std::uint8_t* record) {
                                            seen += recordDate(record) == 20240115 ? 1 : 0;
                                        });
        EXPECT_FALSE(read) << prefix;
        EXPECT_LT(seen, 5) << prefix;
    }
}

TEST(Counting, HugeRecordCountIsBoundedByTheFileSize) {
    TempDir dir;
    UnifiedFileLayout layout;
    layout.records = {dated(20240115), dated(20240115)};
    // The header claims 2147483647 records where the file holds 2. The framing cuts the count to
    // what fits, so neither the loop nor the result depends on the claim.
    layout.num_records = INT_MAX;
    ASSERT_TRUE(writeUnifiedFile(dir.file("f"), layout));
    // The truncation warning goes to standard output; it is captured to keep it out of the test
    // log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(countCollocations(20240115, dir.file("f").c_str()).selected, 2);
    testing::internal::GetCapturedStdout();
}

// ---- What the counting pass keeps for the writing pass --------------------------

// Records 0 .. 44, each holding its own index in word 200; those dated the day
// are the listed ones, the others the day after. Runs of consecutive records of
// the day cross the 20 records (of 6,500 bytes) a 128 KiB read holds.
constexpr int tag_word = 200;
// The run from 5 to 28 has 24 records, more than the 20 of one read, so it crosses a boundary
// wherever the reads begin. The single records 0, 30 and 44 cover the first record, a lone one and
// the last.
const std::vector<std::int64_t> records_of_the_day = {0,  2,  3,  5,  6,  7,  8,  9,  10, 11,
                                                      12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                      22, 23, 24, 25, 26, 27, 28, 30, 44};

UnifiedFileLayout taggedDay(const std::vector<std::int64_t>& of_the_day) {
    UnifiedFileLayout layout;
    // The number of records is fixed at 45 whatever the list, so two files made here have the same
    // size and differ in their dates alone.
    for (int i = 0; i < 45; ++i) {
        bool listed = std::find(of_the_day.begin(), of_the_day.end(), i) != of_the_day.end();
        layout.records.push_back(dated(listed ? 20240115 : 20240116));
        layout.records.back()[tag_word] = static_cast<std::int16_t>(i);
    }
    return layout;
}

// What the writing pass visits: the record index it is given and the tag word
// it reads, which must agree; the order must count 0, 1, ...
std::vector<std::int64_t> visitedRecords(const std::string& path, const CountedRecords* counted,
                                         PassResult* pass = nullptr) {
    std::vector<std::int64_t> visited;
    PassResult result = forEachSelectedRecord(
        20240115, path.c_str(),
        [&](std::int64_t index, int order, RecordWords words) {
            EXPECT_EQ(order, static_cast<int>(visited.size()));
            EXPECT_EQ(words[tag_word], index);
            // Keeps the tag from the record's own words, not the index passed in, so the result
            // shows which records were really read.
            visited.push_back(words[tag_word]);
        },
        counted);
    if (pass != nullptr) *pass = result;
    return visited;
}

TEST(CountedRecords, CountingKeepsTheIndicesAndTheWritingPassReadsThemWhole) {
    TempDir dir;
    ASSERT_TRUE(writeUnifiedFile(dir.file("f"), taggedDay(records_of_the_day)));
    CountedRecords counted;
    PassResult count = countCollocations(20240115, dir.file("f").c_str(), &counted);
    EXPECT_EQ(count.selected, 29);
    EXPECT_TRUE(counted.usable);
    EXPECT_EQ(counted.indices, records_of_the_day);
    PassResult pass;
    // read_whole is true although the records of other days are skipped: it says that what had to
    // be read was read.
    EXPECT_EQ(visitedRecords(dir.file("f"), &counted, &pass), records_of_the_day);
    EXPECT_TRUE(pass.read_whole);
    EXPECT_EQ(pass.selected, 29);
}

TEST(CountedRecords, AnUnchangedFileIsReadAtTheCountedRecordsAlone) {
    // A list that leaves records of the day out shows that nothing else is read;
    // a listed record that is no longer of the day is not visited.
    TempDir dir;
    ASSERT_TRUE(writeUnifiedFile(dir.file("f"), taggedDay(records_of_the_day)));
    CountedRecords counted;
    countCollocations(20240115, dir.file("f").c_str(), &counted);
    // Only the index list is altered. The rest of counted stays as the count left it, so the
    // writing pass still takes the file as unchanged.
    counted.indices = {3, 4, 5, 21, 22, 44};  // 4 is of the day after
    EXPECT_EQ(visitedRecords(dir.file("f"), &counted),
              (std::vector<std::int64_t>{3, 5, 21, 22, 44}));
}

TEST(CountedRecords, AChangedFileIsReadWhole) {
    // None of these is in records_of_the_day. A pass that trusted the old list would find no
    // record of the day at its indices and visit nothing.
    const std::vector<std::int64_t> moved = {1, 4, 29, 40};
    struct Case {
        const char* label;
        void (*change)(const std::string& path, const std::vector<std::int64_t>& moved);
    };
    const Case cases[] = {
        // The same size, a new file in its place.
        {"replaced",
         [](const std::string& path, const std::vector<std::int64_t>& of_the_day) {
             // Written beside the old file and renamed over it, so the path leads to a different
             // file of equal size: comparing sizes would not show the change. A failed ASSERT here
             // leaves the lambda alone, not the test.
             ASSERT_TRUE(writeUnifiedFile(path + ".new", taggedDay(of_the_day)));
             std::filesystem::rename(path + ".new", path);
         }},
        // Rewritten in place with one record more.
        {"grown",
         [](const std::string& path, const std::vector<std::int64_t>& of_the_day) {
             UnifiedFileLayout layout = taggedDay(of_the_day);
             // The extra record is of the day after, so the expected list is the same as in the
             // other case.
             layout.records.push_back(dated(20240116));
             ASSERT_TRUE(writeUnifiedFile(path, layout));
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(writeUnifiedFile(dir.file("f"), taggedDay(records_of_the_day)));
        CountedRecords counted;
        countCollocations(20240115, dir.file("f").c_str(), &counted);
        c.change(dir.file("f"), moved);
        EXPECT_EQ(visitedRecords(dir.file("f"), &counted), moved) << c.label;
    }
}

TEST(CountedRecords, AFileThatCannotBeOpenedKeepsNothing) {
    TempDir dir;
    ASSERT_TRUE(writeUnifiedFile(dir.file("f"), taggedDay(records_of_the_day)));
    CountedRecords counted;
    // Filled in beforehand to show that a failed open clears what an earlier count left, instead
    // of leaving a list for a file that is gone.
    counted.usable = true;
    counted.indices = {7};
    std::filesystem::remove(dir.file("f"));
    EXPECT_FALSE(countCollocations(20240115, dir.file("f").c_str(), &counted).opened);
    EXPECT_FALSE(counted.usable);
    EXPECT_TRUE(counted.indices.empty());
}

// Slots that are not assigned later read as missing values in netCDF. A size of 0, for a day
// without records, gives empty arrays and no error.
TEST(Counting, CollocationSlotsStartAtTheLibraryFillValues) {
    CollocationArrays arrays = allocateCollocationArrays(3);
    ASSERT_EQ(arrays.lats.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(arrays.lats[i], NC_FILL_FLOAT);
        EXPECT_EQ(arrays.lons[i], NC_FILL_FLOAT);
        EXPECT_EQ(arrays.dates[i], NC_FILL_INT);
        EXPECT_EQ(arrays.times[i], NC_FILL_INT);
    }
    EXPECT_TRUE(allocateCollocationArrays(0).dates.empty());
}

}  // namespace
}  // namespace sonde
