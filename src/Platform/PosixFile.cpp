/*
 * Wraps the POSIX file calls so that a failure comes back as an errno value, alone or inside a
 * result struct. Opening turns the access and disposition enums into open flags and puts the
 * descriptor into a UniqueFd; the transfer, seek, truncate and sync calls then work on the plain
 * descriptor and never close it. The calls share no state here: the position that reads and writes
 * advance, and that seeking moves, is the one the kernel keeps for the open file.
 */
#include "Platform/PosixFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace Tavrin::Platform {

namespace {

// Linux transfers at most about 2 GiB per call; smaller chunks keep every count within ssize_t.
constexpr std::uint64_t kMaxChunk = 1u << 30;

int AccessFlags(FileAccess access) {
    switch (access) {
        case FileAccess::kRead:
            return O_RDONLY;
        case FileAccess::kWrite:
            return O_WRONLY;
        case FileAccess::kReadWrite:
            return O_RDWR;
    }
    // Reached only by a value outside the enumerators, as the switch covers each of them.
    return O_RDONLY;
}

int DispositionFlags(FileDisposition disposition) {
    switch (disposition) {
        case FileDisposition::kOpenExisting:
            return 0;
        case FileDisposition::kCreateAlways:
            return O_CREAT | O_TRUNC;
        case FileDisposition::kOpenAlways:
            return O_CREAT;
    }
    return 0;
}

int Whence(SeekOrigin origin) {
    switch (origin) {
        case SeekOrigin::kBegin:
            return SEEK_SET;
        case SeekOrigin::kCurrent:
            return SEEK_CUR;
        case SeekOrigin::kEnd:
            return SEEK_END;
    }
    return SEEK_SET;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

OpenResult OpenFile(const std::string& path, FileAccess access, FileDisposition disposition) {
    OpenResult result;
    int fd;
    do {
        // The mode counts only when O_CREAT really creates the file, and the umask can still clear
        // bits of it; an existing file keeps its permissions.
        fd = open(path.c_str(), AccessFlags(access) | DispositionFlags(disposition) | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.error = errno;
    } else {
        result.fd = UniqueFd(fd);
    }
    return result;
}

TransferResult ReadFully(int fd, void* buffer, std::uint64_t count) {
    TransferResult result;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // A short read is no failure: the next call goes on behind the bytes already stored. A count
    // of 0 makes no system call and succeeds.
    while (result.bytes < count) {
        const std::uint64_t chunk = std::min(count - result.bytes, kMaxChunk);
        const ssize_t n = read(fd, bytes + result.bytes, static_cast<std::size_t>(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        // End of the file: error stays 0, so a caller recognises it by bytes being smaller than
        // count.
        if (n == 0) {
            break;
        }
        result.bytes += static_cast<std::uint64_t>(n);
    }
    return result;
}

TransferResult WriteFully(int fd, const void* buffer, std::uint64_t count) {
    TransferResult result;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (result.bytes < count) {
        const std::uint64_t chunk = std::min(count - result.bytes, kMaxChunk);
        const ssize_t n = write(fd, bytes + result.bytes, static_cast<std::size_t>(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // bytes keeps what went out before the failure; that part is in the file already, and
            // the file position has moved past it.
            result.error = errno;
            break;
        }
        if (n == 0) {
            // A regular file that accepts nothing is full; report it rather than spin.
            result.error = ENOSPC;
            break;
        }
        result.bytes += static_cast<std::uint64_t>(n);
    }
    return result;
}

SeekResult Seek(int fd, std::int64_t offset, SeekOrigin origin) {
    SeekResult result;
    const off_t position = lseek(fd, static_cast<off_t>(offset), Whence(origin));
    if (position < 0) {
        result.error = errno;
    } else {
        result.position = static_cast<std::int64_t>(position);
    }
    return result;
}

int Truncate(int fd, std::uint64_t length) {
    // off_t is signed, so a larger length would turn negative in the cast below.
    if (length > static_cast<std::uint64_t>(INT64_MAX)) {
        return EINVAL;
    }
    int rc;
    do {
        rc = ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int Sync(int fd) { return fsync(fd) == 0 ? 0 : errno; }

// Only the name goes away at once; the data lives on until the last open descriptor of the file is
// closed.
int RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

bool IsReadableByOthers(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    return (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

int MakeDirectories(const std::string& path) {
    if (path.empty()) {
        return ENOENT;
    }
    // Each prefix that ends before a '/' is a parent; the whole path comes last.
    std::vector<std::string> prefixes;
    // Starting at 1 skips a leading slash, and the look at the previous character keeps doubled
    // slashes from listing a parent twice: "/a//b/c" gives "/a" and "/a//b", to which the whole
    // path is added.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && path[i - 1] != '/') {
            prefixes.push_back(path.substr(0, i));
        }
    }
    prefixes.push_back(path);
    for (const std::string& prefix : prefixes) {
        // Parents come before children, as mkdir creates one level only. EEXIST is expected for
        // the levels already there, including one that another process creates in the meantime.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    // mkdir says EEXIST for a plain file of that name too, so only this check shows that the path
    // is a directory.
    return IsDirectory(path) ? 0 : ENOTDIR;
}

TempFileResult MakeTempFile(const std::string& directory, const std::string& prefix) {
    TempFileResult result;
    std::string name = directory;
    // An empty directory gets no slash, which would otherwise move the file to the root; the name
    // is then relative to the current directory.
    if (!name.empty() && name.back() != '/') {
        name += '/';
    }
    name += prefix;
    name += "XXXXXX";
    // mkostemp replaces the six X characters in place, so it needs a writable, null-terminated
    // copy; the final path is read back from it.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkostemp creates the name with O_EXCL and mode 0600.
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    result.fd = UniqueFd(fd);
    result.path.assign(buffer.data());
    return result;
}

}  // namespace Tavrin::Platform
