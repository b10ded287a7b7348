#include "Support/SwapFile.h"

#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

namespace P = ::Tavrin::Platform;

constexpr const char* kSwapFilePrefix = "swp";

[[noreturn]] void ThrowCannotGenerateName() {
    throw ErrorException(kDiagGeneralError, kComponentSupport, kCannotGenerateTempFileName, -1, -1);
}

P::TempFileResult MakeSwapFile(const std::string& directory) {
    const std::string where = directory.empty() ? std::string(".") : directory;
    if (where != "." && P::MakeDirectories(where) != 0) {
        ThrowCannotGenerateName();
    }
    P::TempFileResult made = P::MakeTempFile(where, kSwapFilePrefix);
    if (!made.fd.IsValid()) {
        ThrowCannotGenerateName();
    }
    return made;
}

}  // namespace

SwapFile::SwapFile(const std::string& directory) : SwapFile(MakeSwapFile(directory)) {}

SwapFile::SwapFile(P::TempFileResult made) : DiskFile(made.path, std::move(made.fd)) {
    // Open, the file needs no name: without one, the system frees it when the descriptor closes.
    (void)P::RemoveFile(GetPath());
}

SwapFile::~SwapFile() { Close(); }

void SwapFile::Clear() {
    const bool cleared = Seek(0, kSeekFromStart) == 0 && P::Truncate(GetDescriptor(), 0) == 0;
    if (!cleared) {
        if (!Reopen(kOpenReadWrite)) {
            throw ErrorException(kDiagGeneralError, kComponentSupport, kCannotClearFile, -1, -1);
        }
        (void)P::RemoveFile(GetPath());
    }
}

}  // namespace Tavrin::Support
