#pragma once

#include <cstdint>
#include <string>

#include "Platform/UniqueFd.h"
#include "Support/IFile.h"

namespace Tavrin::Support {

/// Open modes of DiskFile and Reopen. A file that a mode creates gets mode 0600.
inline constexpr std::int32_t kOpenRead = 1;               // read; the file must exist
inline constexpr std::int32_t kOpenWriteTruncate = 2;      // write; created or emptied
inline constexpr std::int32_t kOpenWriteAppend = 3;        // write; created when missing; starts at the end
inline constexpr std::int32_t kOpenReadWriteExisting = 4;  // read and write; the file must exist
inline constexpr std::int32_t kOpenReadWrite = 5;          // read and write; created when missing
inline constexpr std::int32_t kOpenReadAlways = 6;         // read; created when missing

/// A file on disk. Read, write and seek failures answer 0 or -1 and never throw; the caller decides.
/// Reads and writes transfer the whole 64-bit count unless the file ends or the system fails.
class DiskFile : public IFile {
public:
    /// Opens the file. Throws ProductException "InvalidFileName" for a null or empty name (or one with
    /// a NUL inside), "UnrecognizedOpenMode" for a mode outside 1 to 6, both before touching any file;
    /// "CannotOpenFile" (parameters: the name and the system's reason) when the system refuses;
    /// "CannotSetFilePosition" when mode 3 cannot move to the end.
    DiskFile(const tavrin_wstring& name, std::int32_t mode);
    ~DiskFile() override;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // IFile
    bool IsOpen() const override { return fd_.IsValid(); }
    void Flush() override;
    const tavrin_wstring& GetName() const override { return name_; }
    std::int64_t GetPosition() override;
    /// Answers 0 for a negative count, a closed file or a failure before any byte was read.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    /// Closes the file and opens the same name in the mode; mode 3 is not moved to the end here.
    bool Reopen(std::int32_t mode) override;
    std::int64_t Seek(std::int64_t offset, std::int32_t origin) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;

    void Close();
    /// Closes the file, then removes it by its name.
    void CloseAndDelete();

protected:
    /// Takes over a descriptor already open on path (a swap file's freshly made temporary file).
    DiskFile(const std::string& path, ::Tavrin::Platform::UniqueFd fd);
    /// The name as a file-system path (UTF-8).
    const std::string& GetPath() const { return path_; }
    int GetDescriptor() const { return fd_.Get(); }

private:
    tavrin_wstring name_;
    std::string path_;
    ::Tavrin::Platform::UniqueFd fd_;
};

}  // namespace Tavrin::Support
