// The command line of every program: GNU's conventions, read by one parser.
//   --name=value and --name value for an option that takes a value, -x value and
//   -xvalue for its short form; -h/--help and --version anywhere (before "--");
//   "--" ends the options; "-" and words that begin with "-" and a digit are
//   operands (a negative number, a day).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonde::cli {

// One option of a program: what the parser reads and what --help says of it.
struct KnownOption {
    std::string_view name;  // the long form, "--jobs"
    bool takes_value = false;
    char short_name = 0;               // 'j' for -j; 0 when there is none
    std::string_view value_name = {};  // "N" of "--jobs N" in the help text
    std::string_view help = {};        // its lines in the help text, "\n" between them
};

struct Option {
    std::string_view name;  // the long form, as in the known_option
    std::string value;      // empty for an option without a value
    std::size_t index = 0;  // the known option's place in the program's table
};

struct CommandLine {
    bool help = false;
    bool version = false;
    std::vector<Option> options;        // in the order given
    std::vector<std::string> operands;  // in the order given
    std::string error;                  // the first wrong word, said in one line; empty if none
};

// Reads argv[1 ..]. help and version are set wherever -h/--help or --version stand,
// even after a wrong word, so that they win over it.
CommandLine parseCommandLine(int argc, char** argv, std::span<const KnownOption> known);

// A word as it can be shown on one line, in double quotes: bytes that are not
// printable ASCII, the quote and the backslash as \xNN.
std::string shown(std::string_view text);

// A word as a message names it: as it is when it is plain printable text without
// blanks, else shown().
std::string named(std::string_view word);

// The help text's lines of the options that have help, in the table's order:
// "  --name VALUE" in a column of 16, then the help, its further lines indented
// to the same column.
std::string optionHelpLines(std::span<const KnownOption> known);

// The usage lines of a help text: the text up to its first empty line.
std::string_view usageLines(std::string_view help_text);

// A wrong command line: "PROGRAM: what", the usage lines and where to read more, on
// standard error. Returns the exit status of a wrong command line, 2.
int commandLineError(std::string_view program, std::string_view what, std::string_view help_text);

inline constexpr int exit_command_line = 2;

}  // namespace sonde::cli
