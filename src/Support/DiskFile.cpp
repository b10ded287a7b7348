/*
 * Wraps a file descriptor in an object that checks its arguments before it calls the system. The
 * public constructor and Reopen share one lookup that turns a mode number into an access and a
 * disposition. The descriptor is the only record of being open: reads, writes and position calls
 * test it and answer 0 or -1 after a close, until Reopen succeeds. The path is kept across a close
 * because reopening and deleting need it.
 */
#include "Support/DiskFile.h"

#include <array>
#include <optional>

#include "Platform/PosixFile.h"
#include "Support/ErrorException.h"
#include "Support/ErrorText.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

namespace P = ::Tavrin::Platform;

struct OpenMode {
    P::FileAccess access;
    P::FileDisposition disposition;
};

// The open modes 1 to 6, in mode order.
constexpr std::array<OpenMode, 6> kOpenModes{{
    {P::FileAccess::kRead, P::FileDisposition::kOpenExisting},
    {P::FileAccess::kWrite, P::FileDisposition::kCreateAlways},
    {P::FileAccess::kWrite, P::FileDisposition::kOpenAlways},
    {P::FileAccess::kReadWrite, P::FileDisposition::kOpenExisting},
    {P::FileAccess::kReadWrite, P::FileDisposition::kOpenAlways},
    {P::FileAccess::kRead, P::FileDisposition::kOpenAlways},
}};
// FindOpenMode indexes with mode - 1, so the modes must start at 1 and end at the size of the
// table.
static_assert(kOpenRead == 1 && kOpenReadAlways == static_cast<std::int32_t>(kOpenModes.size()));

std::optional<OpenMode> FindOpenMode(std::int32_t mode) {
    if (mode < kOpenRead || mode > kOpenReadAlways) {
        return std::nullopt;
    }
    return kOpenModes[static_cast<std::size_t>(mode - 1)];
}

// A NUL inside the name would silently open a different, shorter path.
std::string PathOf(const tavrin_wstring& name) {
    std::string path = name.IsNull() ? std::string() : name.GetAsUTF8();
    if (path.empty() || path.find('\0') != std::string::npos) {
        throw ProductException(kInvalidFileName);
    }
    return path;
}

// A value that is neither start nor end counts from the current position; it is not refused.
P::SeekOrigin OriginOf(std::int32_t origin) {
    switch (origin) {
        case kSeekFromStart:
            return P::SeekOrigin::kBegin;
        case kSeekFromEnd:
            return P::SeekOrigin::kEnd;
        default:
            return P::SeekOrigin::kCurrent;
    }
}

}  // namespace

DiskFile::DiskFile(const tavrin_wstring& name, std::int32_t mode) : name_(name), path_(PathOf(name)) {
    const std::optional<OpenMode> open_mode = FindOpenMode(mode);
    if (!open_mode) {
        throw ProductException(kUnrecognizedOpenMode);
    }
    // The descriptor stays in a local until the seek for mode 3 has succeeded, so fd_ is set only
    // when construction completes.
    P::OpenResult opened = P::OpenFile(path_, open_mode->access, open_mode->disposition);
    if (!opened.fd.IsValid()) {
        throw ProductException(kCannotOpenFile, {name_, GetErrorText(opened.error)});
    }
    if (mode == kOpenWriteAppend && P::Seek(opened.fd.Get(), 0, P::SeekOrigin::kEnd).position < 0) {
        throw ProductException(kCannotSetFilePosition);
    }
    fd_ = std::move(opened.fd);
}

// The path must name the file behind fd, since Reopen and CloseAndDelete work from the path and
// not from the descriptor.
DiskFile::DiskFile(const std::string& path, P::UniqueFd fd)
    : name_(tavrin_wstring(path)), path_(path), fd_(std::move(fd)) {}

DiskFile::~DiskFile() = default;

void DiskFile::Flush() {
    if (fd_.IsValid()) {
        P::Sync(fd_.Get());
    }
}

std::int64_t DiskFile::GetPosition() {
    if (!fd_.IsValid()) {
        return -1;
    }
    // Writes go straight to the system, so the position needs no flush first.
    return P::Seek(fd_.Get(), 0, P::SeekOrigin::kCurrent).position;
}

std::int64_t DiskFile::Read(void* buffer, std::int64_t count) {
    // The count is tested while it is still signed: -1 cast to unsigned would ask for 2^64 - 1
    // bytes.
    if (!fd_.IsValid() || buffer == nullptr || count <= 0) {
        return 0;
    }
    return static_cast<std::int64_t>(
        P::ReadFully(fd_.Get(), buffer, static_cast<std::uint64_t>(count)).bytes);
}

bool DiskFile::Reopen(std::int32_t mode) {
    // Closing comes first, so an unknown mode or a refused open leaves the object closed even if
    // it was open before.
    Close();
    const std::optional<OpenMode> open_mode = FindOpenMode(mode);
    if (!open_mode) {
        return false;
    }
    P::OpenResult opened = P::OpenFile(path_, open_mode->access, open_mode->disposition);
    fd_ = std::move(opened.fd);
    return fd_.IsValid();
}

std::int64_t DiskFile::Seek(std::int64_t offset, std::int32_t origin) {
    if (!fd_.IsValid()) {
        return -1;
    }
    return P::Seek(fd_.Get(), offset, OriginOf(origin)).position;
}

std::int64_t DiskFile::Write(const void* buffer, std::int64_t count) {
    if (!fd_.IsValid() || buffer == nullptr || count <= 0) {
        return 0;
    }
    return static_cast<std::int64_t>(
        P::WriteFully(fd_.Get(), buffer, static_cast<std::uint64_t>(count)).bytes);
}

void DiskFile::Close() { fd_.Reset(); }

// path_ survives the removal, so a later Reopen in a mode that creates, such as 5, can make the
// file anew.
void DiskFile::CloseAndDelete() {
    Close();
    P::RemoveFile(path_);
}

}  // namespace Tavrin::Support
