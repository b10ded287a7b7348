#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Support/IFile.h"

namespace Tavrin::Support {

class MemoryManager;

/// Makes the cache files for large values, in memory or on disk by the memory budget's strategy.
class LumoFileFactory {
public:
    static constexpr std::uint32_t kMemoryFileBlockSize = 16384;

    LumoFileFactory() = delete;

    /// A new file owned by the caller: under the process's memory strategy 1 a memory file of 16384-byte
    /// blocks, otherwise a swap file in the "SWAPFILEPATH" directory. Throws as SwapFile does.
    static std::unique_ptr<IFile> CreateFile();
    /// The same with the budget and the swap directory given; the manager outlives the file.
    static std::unique_ptr<IFile> CreateFile(MemoryManager& manager, const std::string& swap_directory);
};

}  // namespace Tavrin::Support
