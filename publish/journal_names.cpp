// The names a commit gives in the day's directory and in its journal, and the
// names recovery recognises (day_protocol.h holds the fixed ones).
#include <sys/random.h>
#include <unistd.h>

#include <ctime>

#include "publish/journal.h"

namespace sonde {

namespace {

constexpr std::size_t random_characters = 8;

}  // namespace

std::string backupName(const char* name) {
    return std::string(name) + backup_suffix;
}

std::string restoreName(const char* name) {
    return std::string(name) + restore_suffix;
}

std::string randomPart(const PublishHooks& hooks, int attempt) {
    if (hooks.staging_name != nullptr) return hooks.staging_name(attempt);
    unsigned char bytes[random_characters] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // The name needs no secrecy (mkdirat never reuses a name); vary it anyway.
        unsigned long long mix =
            static_cast<unsigned long long>(std::time(nullptr)) * 6364136223846793005ULL +
            static_cast<unsigned long long>(getpid()) * 1442695040888963407ULL +
            static_cast<unsigned long long>(attempt);
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>((mix >>= 5) & 0xff);
    }
    constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string part;
    for (unsigned char byte : bytes) part += alphabet[byte % (sizeof alphabet - 1)];
    return part;
}

bool isStagingName(std::string_view name) {
    std::string_view prefix = staging_prefix, suffix = staging_suffix;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    for (char c : middle)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool isOldTemporaryName(std::string_view name) {
    for (std::string_view prefix : {".sonde.nc.", ".Collocation_Info.nc."}) {
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.empty()) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        return true;
    }
    return false;
}

const char* roleOf(const std::string& journal_name) {
    if (journal_name == commit_dir_name) return "commit";
    if (journal_name == rollback_dir_name) return "rollback";
    if (journal_name == done_dir_name) return "done";
    return "staging";
}

}  // namespace sonde
