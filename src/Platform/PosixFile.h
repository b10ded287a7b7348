#pragma once

// POSIX file operations for the Support files. Every operation reports failure as an errno value in
// its result rather than through errno, so the layers above never read errno. Reads and writes take
// full 64-bit counts and loop over short transfers and interrupted calls.

#include <cstdint>
#include <string>

#include "Platform/UniqueFd.h"

namespace Tavrin::Platform {

enum class FileAccess { kRead, kWrite, kReadWrite };

enum class FileDisposition {
    kOpenExisting,  // fails when the file is missing
    kCreateAlways,  // creates the file or empties an existing one
    kOpenAlways,    // opens the file, creating it when missing
};

enum class SeekOrigin { kBegin, kCurrent, kEnd };

struct OpenResult {
    UniqueFd fd;
    int error = 0;
};

struct TransferResult {
    std::uint64_t bytes = 0;  // transferred before the end of the file or a failure
    int error = 0;
};

struct SeekResult {
    std::int64_t position = -1;
    int error = 0;
};

struct TempFileResult {
    UniqueFd fd;
    std::string path;
    int error = 0;
};

/// Opens path with close-on-exec. A created file gets mode 0600: cache files hold clients' data.
OpenResult OpenFile(const std::string& path, FileAccess access, FileDisposition disposition);

/// Reads until count bytes arrived, the end of the file was reached or the system failed.
TransferResult ReadFully(int fd, void* buffer, std::uint64_t count);
/// Writes until count bytes went out or the system failed.
TransferResult WriteFully(int fd, const void* buffer, std::uint64_t count);

SeekResult Seek(int fd, std::int64_t offset, SeekOrigin origin);
/// 0 or the errno value.
int Truncate(int fd, std::uint64_t length);
int Sync(int fd);
int RemoveFile(const std::string& path);

/// Whether users other than the file's owner may read it (its group or everyone). False when the file
/// cannot be examined.
bool IsReadableByOthers(const std::string& path);

/// Creates the directory and every missing parent, each with mode 0700 (the umask applies).
/// 0 when the directory exists afterwards; ENOTDIR when the path names something else.
int MakeDirectories(const std::string& path);

/// Creates a new file in directory with a name of prefix and six system-chosen characters, mode
/// 0600, opened for reading and writing. The name is created exclusively, so no other process can
/// have prepared it; the caller owns the file and removes it.
TempFileResult MakeTempFile(const std::string& directory, const std::string& prefix);

}  // namespace Tavrin::Platform
