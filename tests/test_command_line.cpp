// The command-line parser's table: each option read is named by its place in the
// program's table, and the help lines are made from the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace sonde::cli {
namespace {

constexpr KnownOption known[] = {
    {.name = "--alpha", .help = "first option"},
    {.name = "--beta", .takes_value = true, .value_name = "N", .help = "a value"},
    {.name = "--gamma", .short_name = 'g', .help = "two\nlines"},
    {.name = "--hidden"},
};

CommandLine parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(argv.size()) - 1, argv.data(), known);
}

TEST(CommandLine, EachOptionReadIsNamedByItsPlaceInTheTable) {
    const CommandLine line =
        parse({"prog", "--gamma", "--beta=3", "day", "--hidden", "--alpha", "-g", "--beta", "x"});
    ASSERT_EQ(line.error, "");
    ASSERT_EQ(line.options.size(), 6u);
    const std::size_t places[] = {2, 1, 3, 0, 2, 1};
    const char* values[] = {"", "3", "", "", "", "x"};
    for (std::size_t k = 0; k < line.options.size(); ++k) {
        EXPECT_EQ(line.options[k].index, places[k]) << k;
        EXPECT_EQ(line.options[k].name, known[places[k]].name) << k;
        EXPECT_EQ(line.options[k].value, values[k]) << k;
    }
    EXPECT_EQ(line.operands, std::vector<std::string>{"day"});
}

TEST(CommandLine, HelpLinesComeFromTheTable) {
    // Labels in a column of 16; further lines of a help indented to it; an
    // option without help is not listed.
    EXPECT_EQ(optionHelpLines(known),
              "  --alpha       first option\n"
              "  --beta N      a value\n"
              "  -g, --gamma   two\n"
              "                lines\n");
}

}  // namespace
}  // namespace sonde::cli
