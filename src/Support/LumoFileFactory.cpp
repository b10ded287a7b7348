/*
 * Picks the kind of cache file by asking the memory manager's strategy at each call; both
 * overloads apply one rule and differ in where the manager and the directory come from.
 */
#include "Support/LumoFileFactory.h"

#include "Support/MemoryFile.h"
#include "Support/MemoryManager.h"
#include "Support/SwapFile.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Support {

std::unique_ptr<IFile> LumoFileFactory::CreateFile() {
    MemoryManager& manager = MemoryManager::GetInstance();
    if (manager.GetStrategy() == MemoryManager::kStrategyMemoryFiles) {
        return std::make_unique<MemoryFile>(kMemoryFileBlockSize, manager);
    }
    // The setting is read only once a swap file is needed; the memory branch does not consult it.
    return std::make_unique<SwapFile>(TavrinSettingReader::GetSwapFilePath());
}

std::unique_ptr<IFile> LumoFileFactory::CreateFile(MemoryManager& manager,
                                                   const std::string& swap_directory) {
    if (manager.GetStrategy() == MemoryManager::kStrategyMemoryFiles) {
        return std::make_unique<MemoryFile>(kMemoryFileBlockSize, manager);
    }
    return std::make_unique<SwapFile>(swap_directory);
}

}  // namespace Tavrin::Support
