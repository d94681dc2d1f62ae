// JSON string literals, as the tools write them (sonde-dump's lines, sonde-match's
// rows, the variable table of the CF view).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace sonde {

// The length of the UTF-8 sequence at text[at], or 0 when none begins there.
inline std::size_t utf8Length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(at);
    std::size_t length = lead >= 0xf5   ? 0
                         : lead >= 0xf0 ? 4
                         : lead >= 0xe0 ? 3
                         : lead >= 0xc2 ? 2
                                        : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t k = at + 1; k < at + length; ++k)
        if ((byte(k) & 0xc0) != 0x80) return 0;
    return length;
}

// A JSON string literal: quotes, backslashes and control characters escaped. With
// `utf8`, UTF-8 sequences are kept and other bytes above 0x7e written as \u00XX
// (Latin-1); without it every byte above 0x7e is (the station id is a byte string).
inline std::string jsonString(std::string_view text, bool utf8 = false) {
    std::string out = "\"";
    for (std::size_t k = 0; k < text.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        std::size_t length = utf8 && c >= 0x80 ? utf8Length(text, k) : 0;
        if (length > 0) {
            out.append(text, k, length);
            k += length - 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A number as JSON: the shortest text that reads back as the same double ("925",
// "6.1078", "9.969209968386869e+36").
inline std::string jsonShortest(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The same, always with a fraction or an exponent, so that a reader takes it for a
// real number ("622.0", "9.969209968386869e+36").
inline std::string jsonReal(double value) {
    std::string text = jsonShortest(value);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

}  // namespace sonde
