#include "match/archive.h"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>

#include "publish/day_protocol.h"

namespace sonde::match {

namespace {

// An open netCDF file, closed at the end of the scope.
struct NcReader {
    int id = -1;
    int status = NC_NOERR;
    explicit NcReader(const std::string& path) { status = nc_open(path.c_str(), NC_NOWRITE, &id); }
    ~NcReader() {
        if (status == NC_NOERR) nc_close(id);
    }
    NcReader(const NcReader&) = delete;
    NcReader& operator=(const NcReader&) = delete;
};

std::string failure(const std::string& path, const std::string& what, int status) {
    return path + ": " + (what.empty() ? "" : what + ": ") + nc_strerror(status);
}

// The id of a one-dimensional variable and its length.
int oneDimensional(int nc_id, const char* name, int& var_id, std::size_t& length,
                   std::string& what) {
    what = name;
    int status = nc_inq_varid(nc_id, name, &var_id);
    if (status != NC_NOERR) return status;
    int dims = 0;
    status = nc_inq_varndims(nc_id, var_id, &dims);
    if (status != NC_NOERR) return status;
    if (dims != 1) {
        what += " has " + std::to_string(dims) + " dimensions, not 1";
        return NC_EINVALCOORDS;
    }
    int dim_id = -1;
    status = nc_inq_vardimid(nc_id, var_id, &dim_id);
    if (status != NC_NOERR) return status;
    return nc_inq_dimlen(nc_id, dim_id, &length);
}

template <typename T>
int readColumn(int nc_id, int var_id, std::size_t length, std::vector<T>& values, T default_fill,
               T& fill) {
    values.resize(length);
    fill = default_fill;
    nc_type att_type = NC_NAT;
    std::size_t att_length = 0;
    if (nc_inq_att(nc_id, var_id, "_FillValue", &att_type, &att_length) == NC_NOERR &&
        att_length == 1) {
        int status;
        if constexpr (std::is_same_v<T, float>) {
            status = nc_get_att_float(nc_id, var_id, "_FillValue", &fill);
        } else {
            status = nc_get_att_int(nc_id, var_id, "_FillValue", &fill);
        }
        if (status != NC_NOERR) return status;
    }
    if (length == 0) return NC_NOERR;
    std::size_t start = 0;
    if constexpr (std::is_same_v<T, float>) {
        return nc_get_vara_float(nc_id, var_id, &start, &length, values.data());
    } else {
        return nc_get_vara_int(nc_id, var_id, &start, &length, values.data());
    }
}

}  // namespace

std::string readIndexFile(const std::string& path, IndexRows& rows) {
    NcReader file(path);
    if (file.status != NC_NOERR) return failure(path, "", file.status);
    const char* names[4] = {"latitude", "longitude", "date", "time"};
    int var_ids[4];
    std::size_t lengths[4];
    std::string what;
    for (int i = 0; i < 4; ++i) {
        int status = oneDimensional(file.id, names[i], var_ids[i], lengths[i], what);
        if (status != NC_NOERR) return failure(path, what, status);
        if (lengths[i] != lengths[0]) {
            return path + ": " + names[i] + " has " + std::to_string(lengths[i]) +
                   " values, latitude " + std::to_string(lengths[0]);
        }
    }
    int status = NC_NOERR;
    // Reads column i unless an earlier one failed; `what` names the one that did.
    auto read = [&](int i, auto& values, auto default_fill, auto& fill) {
        if (status != NC_NOERR) return;
        what = names[i];
        status = readColumn(file.id, var_ids[i], lengths[i], values, default_fill, fill);
    };
    read(0, rows.latitude, NC_FILL_FLOAT, rows.latitude_fill);
    read(1, rows.longitude, NC_FILL_FLOAT, rows.longitude_fill);
    read(2, rows.date, NC_FILL_INT, rows.date_fill);
    read(3, rows.time, NC_FILL_INT, rows.time_fill);
    if (status != NC_NOERR) return failure(path, what, status);
    return {};
}

std::string readStationIds(const std::string& path, const std::vector<std::size_t>& rows,
                           std::vector<std::string>& ids) {
    ids.clear();
    NcReader file(path);
    if (file.status != NC_NOERR) return failure(path, "", file.status);
    const char* name = "sonde_station_id";
    int var_id = -1;
    std::size_t length = 0;
    std::string what;
    int status = oneDimensional(file.id, name, var_id, length, what);
    if (status != NC_NOERR) return failure(path, what, status);
    nc_type type = NC_NAT;
    status = nc_inq_vartype(file.id, var_id, &type);
    if (status != NC_NOERR) return failure(path, name, status);
    if (type != NC_STRING) return path + ": " + name + " is not a string variable";
    std::vector<char*> texts;
    // Runs of consecutive rows are read with one call each.
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) ++last;
        std::size_t start = rows[first], count = last - first + 1;
        if (start + count > length) {
            return path + ": " + name + " has " + std::to_string(length) + " rows, row " +
                   std::to_string(start + count - 1) + " is beyond them";
        }
        texts.assign(count, nullptr);
        status = nc_get_vara_string(file.id, var_id, &start, &count, texts.data());
        if (status != NC_NOERR) return failure(path, name, status);
        for (char* text : texts) {
            std::string id = text != nullptr ? text : "";
            while (!id.empty() && id.back() == ' ') id.pop_back();
            ids.push_back(std::move(id));
        }
        nc_free_string(count, texts.data());
        first = last + 1;
    }
    return {};
}

std::string readDriftProfiles(const std::string& path, DriftProfiles& profiles) {
    NcReader file(path);
    if (file.status != NC_NOERR) return failure(path, "", file.status);
    const char* names[4] = {"pressure", "balloon_drift_latitude", "balloon_drift_longitude",
                            "balloon_drift_time_delta"};
    std::vector<float>* columns[4] = {&profiles.pressure, &profiles.latitude, &profiles.longitude,
                                      &profiles.time_delta};
    for (int i = 0; i < 4; ++i) {
        int var_id = -1, dims = 0;
        int status = nc_inq_varid(file.id, names[i], &var_id);
        if (status == NC_NOERR) status = nc_inq_varndims(file.id, var_id, &dims);
        if (status != NC_NOERR) return failure(path, names[i], status);
        if (dims != 2)
            return path + ": " + names[i] + " has " + std::to_string(dims) + " dimensions, not 2";
        int dim_ids[2];
        std::size_t lengths[2];
        status = nc_inq_vardimid(file.id, var_id, dim_ids);
        for (int d = 0; d < 2 && status == NC_NOERR; ++d)
            status = nc_inq_dimlen(file.id, dim_ids[d], &lengths[d]);
        if (status != NC_NOERR) return failure(path, names[i], status);
        if (i == 0) {
            profiles.rows = lengths[0];
            profiles.levels = lengths[1];
        } else if (lengths[0] != profiles.rows || lengths[1] != profiles.levels) {
            return path + ": " + names[i] + " is " + std::to_string(lengths[0]) + " x " +
                   std::to_string(lengths[1]) + ", pressure " + std::to_string(profiles.rows) +
                   " x " + std::to_string(profiles.levels);
        }
        columns[i]->resize(profiles.rows * profiles.levels);
        if (columns[i]->empty()) continue;
        status = nc_get_var_float(file.id, var_id, columns[i]->data());
        if (status != NC_NOERR) return failure(path, names[i], status);
    }
    return {};
}

DayReadLock::DayReadLock(const std::string& day_directory, double wait_seconds, std::FILE* notes) {
    const std::string path = day_directory + "/" + lock_file_name;
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            std::fprintf(notes,
                         "sonde-match: note: %s cannot be opened (%s): %s is read without its "
                         "pair lock\n",
                         path.c_str(), std::strerror(errno), day_directory.c_str());
        return;
    }
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = pair_lock_byte;
    lock.l_len = 1;
    auto take = [&] {
        int status;
        while ((status = fcntl(fd, F_SETLK, &lock)) != 0 && errno == EINTR) {
        }
        return status == 0;
    };
    if (take()) return;
    if (errno != EAGAIN && errno != EACCES) {
        std::fprintf(notes,
                     "sonde-match: note: %s cannot be locked (%s): %s is read without its pair "
                     "lock\n",
                     path.c_str(), std::strerror(errno), day_directory.c_str());
        return;
    }
    struct flock holder = lock;
    pid_t pid = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
    const std::string who = pid > 0 ? "process " + std::to_string(pid) : "another run";
    std::fprintf(notes,
                 "sonde-match: note: waiting at most %g s for %s to finish putting the pair of "
                 "%s in place\n",
                 wait_seconds, who.c_str(), day_directory.c_str());
    std::fflush(notes);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(wait_seconds));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (take()) return;
        if (errno != EAGAIN && errno != EACCES) break;
        auto now = clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    char waited[32];
    std::snprintf(waited, sizeof waited, "%g", wait_seconds);
    error = day_directory + ": " + who + " did not finish putting its pair of files in place " +
            "within " + waited + " s (--lock-wait); it may be stopped: run sonde-match again " +
            "once it ends";
    close(fd);
    fd = -1;
}

DayReadLock::~DayReadLock() {
    if (fd >= 0) close(fd);  // closing lets the lock go
}

std::string unsettledJournal(const std::string& day_directory) {
    for (const char* name : unsettled_journal_names) {
        struct stat info {};
        if (lstat((day_directory + "/" + name).c_str(), &info) == 0) return name;
    }
    return {};
}

std::string granuleId(const std::string& path, GranuleId& id) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return {};
}

}  // namespace sonde::match
