/*
 * Checks which kind of file the factory hands out for a memory manager's strategy, how far the
 * budget lets memory files grow, and where swap files are placed. The first tests pass a manager
 * and a directory explicitly, while the fixture tests call CreateFile without arguments, which
 * works from process-wide state. That state includes the registry hive paths and the setting
 * reader, so the fixture points them at a temporary directory before each test and resets them
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/HiveRegistry.h"
#include "Support/ErrorException.h"
#include "Support/LumoFileFactory.h"
#include "Support/MemoryFile.h"
#include "Support/MemoryManager.h"
#include "Support/SwapFile.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Support {
namespace {

namespace fs = std::filesystem;
using ::Tavrin::Platform::HiveRegistry;
using ::Tavrin::Platform::RegistryRoot;
using Testing::TempDirectory;

TEST(LumoFileFactory, TheStrategyChoosesMemoryOrSwap) {
    struct Case {
        std::uint16_t strategy;
        bool in_memory;
    };
    const Case kCases[] = {{1, true}, {2, false}, {3, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.strategy);
        TempDirectory dir;
        // A generous limit with a threshold of 100 percent keeps the budget out of play, so that
        // the strategy alone decides the kind of file.
        MemoryManager manager(c.strategy, 1073741824, 100);
        const auto file = LumoFileFactory::CreateFile(manager, dir.PathOf("swap/"));
        if (c.in_memory) {
            EXPECT_NE(dynamic_cast<MemoryFile*>(file.get()), nullptr);
            EXPECT_FALSE(fs::exists(dir.PathOf("swap"))) << "no swap directory for memory files";
            ASSERT_EQ(file->Write("abc", 3), 3);
            // Three bytes already take a whole block: 16384 bytes plus 16 of overhead are counted,
            // not 3.
            EXPECT_EQ(manager.GetBytesInUse(), LumoFileFactory::kMemoryFileBlockSize + 16u);
        } else {
            EXPECT_NE(dynamic_cast<SwapFile*>(file.get()), nullptr);
            // The directory is passed with a trailing slash but parent_path() yields none, so the
            // comparison uses "swap" without it.
            EXPECT_EQ(fs::path(file->GetName().GetAsUTF8()).parent_path(), fs::path(dir.PathOf("swap")));
            EXPECT_TRUE(fs::is_directory(dir.PathOf("swap")));
            ASSERT_EQ(file->Write("abc", 3), 3);
        }
    }
}

TEST(LumoFileFactory, TheBudgetDecidesWhetherAMemoryFileCanGrow) {
    // Room for exactly two blocks with their overhead, 2 * (16384 + 16) = 32800 bytes, shared by
    // both files.
    MemoryManager manager(1, 2 * (LumoFileFactory::kMemoryFileBlockSize + 16), 100);
    const auto first = LumoFileFactory::CreateFile(manager, ".");
    const auto second = LumoFileFactory::CreateFile(manager, ".");
    const std::string bytes(LumoFileFactory::kMemoryFileBlockSize, 'x');
    EXPECT_EQ(first->Write(bytes.data(), static_cast<std::int64_t>(bytes.size())), 16384);
    EXPECT_EQ(second->Write(bytes.data(), static_cast<std::int64_t>(bytes.size())), 16384);
    // The first file stands at the end of its only block, so even one byte needs a third block
    // from the shared budget.
    EXPECT_THROW((void)first->Write("y", 1), ErrorException) << "the limit is spent";
}

// The process's factory: the default strategy keeps large values in swap files in "SWAPFILEPATH".
class ProcessFileFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hive files need not exist yet: a test may write user.ini after this set-up and still
        // expects its values to be seen.
        HiveRegistry::Default().SetHivePath(RegistryRoot::CurrentUser, dir_.PathOf("user.ini"));
        HiveRegistry::Default().SetHivePath(RegistryRoot::LocalMachine, dir_.PathOf("machine.ini"));
        TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
    }
    // Runs even after a failed assertion, so one test's process-wide settings do not carry over
    // into the next.
    void TearDown() override {
        TavrinSettingReader::Destroy();
        HiveRegistry::Default().SetHivePath(RegistryRoot::CurrentUser, "");
        HiveRegistry::Default().SetHivePath(RegistryRoot::LocalMachine, "");
    }

    TempDirectory dir_;
};

TEST_F(ProcessFileFactoryTest, SwapFilesGoToTheSwapFilePathFromTheRegistry) {
    const std::string where = dir_.PathOf("spill/deep");
    // The section is built from the two names given to Initialize in SetUp; with other names
    // there, this entry would not be found.
    dir_.WriteFile("user.ini", "[SOFTWARE\\Tavrin\\Server]\nSWAPFILEPATH=" + where + "\n");
    // The swap file expected below depends on the strategy of the process-wide manager, so a
    // different one stops the test here.
    ASSERT_EQ(MemoryManager::GetInstance().GetStrategy(), MemoryManager::kDefaultStrategy);
    std::string path;
    {
        const auto file = LumoFileFactory::CreateFile();
        ASSERT_NE(dynamic_cast<SwapFile*>(file.get()), nullptr);
        path = file->GetName().GetAsUTF8();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(where));
        EXPECT_TRUE(fs::is_directory(where));
        // Checked while the file is still open: GetName reports a path, yet the directory holds no
        // entry for it.
        EXPECT_TRUE(fs::is_empty(where)) << "a swap file leaves no name behind";
    }
}

TEST_F(ProcessFileFactoryTest, TheCommandLineSwapFilePathIsUsedToo) {
    const std::string where = dir_.PathOf("from-command-line");
    // The name is in mixed case here and in capitals in the hive file, and both must steer the
    // same directory.
    TavrinSettingReader::SetSetting("SwapFilePath", where);
    const auto file = LumoFileFactory::CreateFile();
    EXPECT_EQ(fs::path(file->GetName().GetAsUTF8()).parent_path(), fs::path(where));
}

}  // namespace
}  // namespace Tavrin::Support
