// The file a user names for a program's output, written the one safe way.
//
// What is at the path decides how:
// - nothing, or a regular file: replaced atomically. A temporary is created with
//   mkstemp beside the file (an unpredictable name, made exclusively), written,
//   flushed to disk and renamed over it, and the directory is flushed. A replaced
//   file keeps its permission bits; a new one gets 0666 less the umask.
// - a character or block device or a FIFO (/dev/null, a named pipe): written in
//   place, never created, truncated or replaced.
// - a symbolic link: never followed to a file. One of the running user or of root
//   that leads to a device or FIFO (/dev/stdout) is written through, in place;
//   any other link is replaced by the new file, its target left alone.
// - a directory: not replaced (the rename fails); a socket: refused.
// SIGINT, SIGTERM and SIGHUP while the temporary exists remove it and end the
// process with status 128 + the signal's number, the target as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace sonde::match {

// Runs write on a stream to path as above. Returns an empty string, or what went
// wrong, naming path (never the temporary); path is then as it was.
std::string writeOutputFile(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace sonde::match
