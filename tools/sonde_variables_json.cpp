// Writes the granule's variables, as the variable table describes them, as the
// JSON document of the Python reader (format_version 1): run by the build.
#include <cstdio>

#include "schema/cf_view.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: sonde-variables-json OUTPUT.json\n", stderr);
        return 2;
    }
    const std::string json = sonde::variablesJson();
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
