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
    // Only through the descriptor: the name was removed at creation, and whoever can write the directory
    // may have put another file or a link under it since.
    if (Seek(0, kSeekFromStart) != 0 || P::Truncate(GetDescriptor(), 0) != 0) {
        throw ErrorException(kDiagGeneralError, kComponentSupport, kCannotClearFile, -1, -1);
    }
}

}  // namespace Tavrin::Support
