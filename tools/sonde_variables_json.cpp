// Writes the granule's variables, as the variable table describes them, as the
// JSON document of the Python reader (format_version 1): run by the build. The
// day directory's protocol (publish/day_protocol.h: the lock file, the pair
// lock's byte, the journals that mark a pair as not in place) goes with it, so
// that the reader locks and skips by the converter's own names.
#include <cstdio>
#include <string>

#include "publish/day_protocol.h"
#include "schema/cf_view.h"
#include "schema/json_text.h"

namespace {

std::string dayDirectoryJson() {
    std::string journals;
    for (const char* name : sonde::unsettled_journal_names)
        journals += (journals.empty() ? "" : ", ") + sonde::jsonString(name);
    return "{\"lock_file\": " + sonde::jsonString(sonde::lock_file_name) +
           ", \"pair_lock_byte\": " + std::to_string(sonde::pair_lock_byte) +
           ", \"unsettled_journals\": [" + journals + "]}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: sonde-variables-json OUTPUT.json\n", stderr);
        return 2;
    }
    // The variables' document is one object: the protocol is its last member.
    std::string json = sonde::variablesJson();
    json.insert(json.rfind("\n}"), ",\n  \"day_directory\": " + dayDirectoryJson());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(json.data(), 1, json.size(), out) == json.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
