// The manifest of a journal: which old outputs existed (device, inode, size, or
// none) and which new files replace them, closed by a checksum (FNV-1a of every
// line before it). A manifest that is not whole, to its checksum, is no manifest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "publish/journal.h"

namespace sonde {

namespace {

constexpr std::size_t manifest_limit = 4096;
constexpr const char* manifest_heading = "sonde-granule journal 1";

std::uint64_t checksum(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

std::string formatManifest(const Manifest& manifest) {
    std::string body = std::string(manifest_heading) + "\n";
    char line[160];
    auto add = [&](const char* name, const char* side, const FileId& id) {
        if (id.exists)
            std::snprintf(line, sizeof line, "%s %s %" PRIu64 " %" PRIu64 " %" PRId64 "\n", name,
                          side, id.device, id.inode, id.size);
        else
            std::snprintf(line, sizeof line, "%s %s none\n", name, side);
        body += line;
    };
    for (int k = 0; k < 2; ++k) {
        add(output_names[k], "old", manifest.old_files[k]);
        add(output_names[k], "new", manifest.new_files[k]);
    }
    std::snprintf(line, sizeof line, "end %016" PRIx64 "\n", checksum(body));
    return body + line;
}

// True when `text` is a whole manifest: every line, the closing checksum.
bool parseManifest(const std::string& text, Manifest& manifest) {
    const std::size_t end_at = text.rfind("\nend ");
    if (end_at == std::string::npos || text.empty() || text.back() != '\n') return false;
    const std::string body = text.substr(0, end_at + 1);
    char sum[17] = {};
    if (std::sscanf(text.c_str() + end_at + 1, "end %16[0-9a-f]", sum) != 1) return false;
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016" PRIx64, checksum(body));
    if (std::string_view(sum) != expected || text.size() != end_at + 1 + 4 + 16 + 1) return false;

    std::istringstream lines(body);
    std::string line;
    if (!std::getline(lines, line) || line != manifest_heading) return false;
    for (int k = 0; k < 2; ++k) {
        for (FileId* id : {&manifest.old_files[k], &manifest.new_files[k]}) {
            const char* side = id == &manifest.old_files[k] ? "old" : "new";
            if (!std::getline(lines, line)) return false;
            std::istringstream words(line);
            std::string name, seen_side, first;
            words >> name >> seen_side >> first;
            if (name != output_names[k] || seen_side != side) return false;
            if (first == "none" && id == &manifest.old_files[k] && words.eof()) {
                *id = FileId{};
                continue;
            }
            std::istringstream numbers(line.substr(name.size() + 1 + seen_side.size() + 1));
            *id = FileId{};
            if (!(numbers >> id->device >> id->inode >> id->size) || !numbers.eof()) return false;
            id->exists = true;
        }
    }
    return !std::getline(lines, line);
}

}  // namespace

int writeManifest(const Dir& journal, const Manifest& manifest) {
    const std::string text = formatManifest(manifest);
    const std::string target = at(journal, manifest_name);
    if (journal.hooks->system_call != nullptr)
        if (int error = journal.hooks->system_call("create", target)) return error;
    FileDescriptor file(openat(journal.fd, manifest_name,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return errno;
    if (journal.hooks->system_call != nullptr)
        if (int error = journal.hooks->system_call("write", target)) return error;
    if (write(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return errno != 0 ? errno : ENOSPC;
    return flushFile(journal, file.fd, manifest_name);
}

bool readManifest(int journal_fd, Manifest& manifest) {
    FileDescriptor file(
        openat(journal_fd, manifest_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid() || static_cast<std::size_t>(info.st_size) > manifest_limit)
        return false;
    std::string text(manifest_limit + 1, '\0');
    ssize_t got = read(file.fd, text.data(), text.size());
    if (got < 0) return false;
    text.resize(static_cast<std::size_t>(got));
    return parseManifest(text, manifest);
}

}  // namespace sonde
