#pragma once

#include <string>

#include "Platform/PosixFile.h"
#include "Support/DiskFile.h"

namespace Tavrin::Support {

/// A temporary disk file that exists exactly as long as the object: made in its directory under a
/// new name beginning "swp", whose entry is removed at once, so that the file lives only as long as its
/// descriptor and nothing is left behind however the process ends, killed included.
class SwapFile final : public DiskFile {
public:
    /// Creates the directory with its missing parents (except for "."), then the file, open for
    /// reading and writing with mode 0600, and removes its name. The name is created exclusively, so
    /// nothing else can have prepared or replaced it. Throws ErrorException "CannotGenerateTempFileName"
    /// (state 63, component 3) when the directory or the file cannot be made.
    explicit SwapFile(const std::string& directory);
    /// Closes the file, which ends it.
    ~SwapFile() override;

    /// Empties the file and moves to its start, through its descriptor only (the name is gone). Throws
    /// ErrorException "CannotClearFile" (state 63, component 3) when that fails.
    void Clear();

private:
    explicit SwapFile(::Tavrin::Platform::TempFileResult made);
};

}  // namespace Tavrin::Support
