#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>

namespace sonde::cli {

namespace {

const KnownOption* findLong(std::span<const KnownOption> known, std::string_view name) {
    for (const KnownOption& known_option : known)
        if (known_option.name == name) return &known_option;
    return nullptr;
}

const KnownOption* findShort(std::span<const KnownOption> known, char name) {
    for (const KnownOption& known_option : known)
        if (known_option.short_name != 0 && known_option.short_name == name) return &known_option;
    return nullptr;
}

bool isOperand(std::string_view word) {
    return word == "-" || !word.starts_with('-') ||
           (word.size() > 1 && word[1] >= '0' && word[1] <= '9');
}

}  // namespace

std::string shown(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out + "\"";
}

// A word as a message names it: as it is when it is plain printable text, else shown().
std::string named(std::string_view word) {
    for (unsigned char c : word)
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\') return shown(word);
    return std::string(word);
}

CommandLine parseCommandLine(int argc, char** argv, std::span<const KnownOption> known) {
    CommandLine line;
    auto wrong = [&](std::string what) {
        if (line.error.empty()) line.error = std::move(what);
    };
    for (int k = 1; k < argc; ++k) {
        std::string_view word = argv[k];
        if (word == "--") {
            for (++k; k < argc; ++k) line.operands.emplace_back(argv[k]);
            break;
        }
        if (word == "--help" || word == "-h") {
            line.help = true;
            continue;
        }
        if (word == "--version") {
            line.version = true;
            continue;
        }
        if (isOperand(word)) {
            line.operands.emplace_back(word);
            continue;
        }
        const KnownOption* known_option = nullptr;
        std::string_view attached;  // a value in the same word
        bool has_attached = false;
        if (word.starts_with("--")) {
            std::size_t equals = word.find('=');
            known_option = findLong(known, word.substr(0, equals));
            if (equals != std::string_view::npos) {
                attached = word.substr(equals + 1);
                has_attached = true;
            }
            if (known_option == nullptr) {
                wrong("unknown option " + named(word.substr(0, equals)));
                continue;
            }
            if (has_attached && !known_option->takes_value) {
                wrong("option " + std::string(known_option->name) + " takes no value");
                continue;
            }
        } else {
            known_option = findShort(known, word[1]);
            if (known_option == nullptr) {
                wrong("unknown option " + named(word));
                continue;
            }
            if (word.size() > 2) {
                if (!known_option->takes_value) {
                    wrong("unknown option " + named(word));
                    continue;
                }
                attached = word.substr(2);
                has_attached = true;
            }
        }
        Option option{
            known_option->name, {}, static_cast<std::size_t>(known_option - known.data())};
        if (known_option->takes_value) {
            if (has_attached) {
                option.value = attached;
            } else if (k + 1 < argc) {
                option.value = argv[++k];
            } else {
                wrong("option " + std::string(known_option->name) + " needs a value");
                continue;
            }
        }
        line.options.push_back(std::move(option));
    }
    return line;
}

std::string optionHelpLines(std::span<const KnownOption> known) {
    constexpr std::size_t help_column = 16;
    std::string lines;
    for (const KnownOption& option : known) {
        if (option.help.empty()) continue;
        std::string label = "  ";
        if (option.short_name != 0) {
            label += '-';
            label += option.short_name;
            label += ", ";
        }
        label += option.name;
        if (!option.value_name.empty()) {
            label += ' ';
            label += option.value_name;
        }
        label.resize(std::max(label.size() + 1, help_column), ' ');
        std::string_view help = option.help;
        for (std::size_t end = help.find('\n'); end != std::string_view::npos;
             end = help.find('\n')) {
            lines.append(label).append(help.substr(0, end)).append("\n");
            label.assign(help_column, ' ');
            help.remove_prefix(end + 1);
        }
        lines.append(label).append(help).append("\n");
    }
    return lines;
}

std::string_view usageLines(std::string_view help_text) {
    std::size_t end = help_text.find("\n\n");
    return end == std::string_view::npos ? help_text : help_text.substr(0, end + 1);
}

int commandLineError(std::string_view program, std::string_view what, std::string_view help_text) {
    std::string_view usage = usageLines(help_text);
    std::fprintf(stderr, "%.*s: %.*s\n%.*s%sRun '%.*s --help' for the options.\n",
                 static_cast<int>(program.size()), program.data(), static_cast<int>(what.size()),
                 what.data(), static_cast<int>(usage.size()), usage.data(),
                 usage.ends_with('\n') ? "" : "\n", static_cast<int>(program.size()),
                 program.data());
    return exit_command_line;
}

}  // namespace sonde::cli
