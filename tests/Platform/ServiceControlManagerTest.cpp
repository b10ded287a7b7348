/*
 * Drives unit file handling from text to disk. The text tests call the static UnitText and
 * IsValidName and touch no files. The others build a manager over a fresh temporary directory with
 * systemctl switched off, so a service exists exactly while its unit file does. Errors come back
 * as codes in the result rather than as exceptions, and the tests compare those codes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/ServiceControlManager.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Platform {
namespace {

using Testing::TempDirectory;

// Units written and removed without systemctl, as where no systemd runs.
ServiceControlManager WithoutSystemctl(const TempDirectory& directory) {
    // The temporary directory takes the place of the system's unit directory, so a test sees just
    // the units it wrote itself.
    return ServiceControlManager(ServiceManagerSettings{directory.Path(), "systemctl", false});
}

TEST(ServiceControlManager, QuotesTheProgramPathSoThatTheServiceManagerRunsExactlyIt) {
    struct Case {
        const char* path;
        const char* exec_start;
    };
    // The path stands in double quotes, so a space does not split it into program and argument.
    // Inside the quotes systemd still reads some characters: a percent sign and a dollar sign are
    // doubled, a backslash and a quote get a backslash in front. Thus 100% becomes 100%% and $HOME
    // becomes $$HOME.
    const Case kCases[] = {
        {"/opt/tavrin/bin/TavrinServer", "ExecStart=\"/opt/tavrin/bin/TavrinServer\"\n"},
        {"/opt/my server/TavrinServer", "ExecStart=\"/opt/my server/TavrinServer\"\n"},
        // Specifiers, variables, escapes and quotes stay literal.
        {"/opt/100%/$HOME/a\\b\"c", "ExecStart=\"/opt/100%%/$$HOME/a\\\\b\\\"c\"\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        const std::string text = ServiceControlManager::UnitText({"BvnService", "BvnService", "", c.path});
        // The expected text runs from the key to the line's end, so anything added after the
        // closing quote would fail too.
        EXPECT_NE(text.find(c.exec_start), std::string::npos) << text;
        // With this type systemd counts the service as started once the service itself sends
        // READY=1.
        EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
    }
}

TEST(ServiceControlManager, WritesTheDescriptionAfterTheDisplayName) {
    const std::string text =
        ServiceControlManager::UnitText({"BvnService", "Tavrin server", "serves 100% of clients", "/bin/x"});
    // systemd expands percent specifiers in descriptions as well, so 100% must be written as 100%%
    // here too. A colon and a space join the two parts.
    EXPECT_NE(text.find("Description=Tavrin server: serves 100%% of clients\n"), std::string::npos) << text;
}

TEST(ServiceControlManager, AcceptsOnlyNamesThatMakeAUnitFileName) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The name becomes a file name in the unit directory, so a slash would lead out of it. The
    // last case has 256 characters, one more than Linux file systems commonly allow for a name,
    // even before the suffix is added.
    const Case kCases[] = {
        {"BvnService", true},
        {"tavrin-server_2.x", true},
        {"a@b", true},
        {"", false},
        {"../etc/passwd", false},
        {"a/b", false},
        {"a b", false},
        {"a\nb", false},
        {std::string(256, 'a'), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServiceControlManager::IsValidName(c.name), c.valid);
    }
}

// The steps build on each other: the same unit is looked up, created, found, refused a second
// time, queried, deleted and looked up again.
TEST(ServiceControlManager, CreatesOpensAndDeletesAUnit) {
    TempDirectory directory;
    const ServiceControlManager manager = WithoutSystemctl(directory);
    EXPECT_TRUE(manager.Open().Succeeded());
    EXPECT_EQ(manager.OpenService("BvnService").error, kErrorServiceDoesNotExist);

    const ServiceUnit unit{"BvnService", "BvnService", "", "/usr/bin/TavrinServer"};
    ASSERT_TRUE(manager.CreateService(unit).Succeeded());
    EXPECT_TRUE(manager.OpenService("BvnService").Succeeded());
    // The file must equal UnitText byte for byte, which ties this test to the ones above that
    // check the text alone.
    EXPECT_EQ(directory.ReadFile("BvnService.service"), ServiceControlManager::UnitText(unit));
    EXPECT_EQ(std::filesystem::status(directory.PathOf("BvnService.service")).permissions(),
              std::filesystem::perms(0644));
    // Only the unit is left behind: the file it was written to first is renamed into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.Path()),
                            std::filesystem::directory_iterator()),
              1);
    // A second create with an identical unit is still an error, with a code of its own, so a
    // caller can tell it from other failures.
    EXPECT_EQ(manager.CreateService(unit).error, kErrorServiceExists);

    // Starts as true so that the false below proves the query wrote its answer.
    bool running = true;
    EXPECT_TRUE(manager.QueryRunning("BvnService", running).Succeeded());
    EXPECT_FALSE(running);
    EXPECT_TRUE(manager.DeleteService("BvnService").Succeeded());
    EXPECT_EQ(manager.OpenService("BvnService").error, kErrorServiceDoesNotExist);
    // Deleting twice reports the missing unit instead of passing quietly.
    EXPECT_EQ(manager.DeleteService("BvnService").error, kErrorServiceDoesNotExist);
}

TEST(ServiceControlManager, RefusesUnitsThatCannotBeWrittenSafely) {
    TempDirectory directory;
    const ServiceControlManager manager = WithoutSystemctl(directory);
    // One broken rule per unit: a name that leaves the directory, a program path that is not
    // absolute, then a line break in the path, the display name and the description. A line break
    // would end the directive and let the rest count as a line of its own, here an ExecStartPre.
    // All five give the same error code, whichever field is at fault.
    const ServiceUnit kUnits[] = {
        {"../escape", "x", "", "/bin/x"},
        {"BvnService", "x", "", "relative/TavrinServer"},
        {"BvnService", "x", "", "/bin/x\nExecStartPre=/bin/evil"},
        {"BvnService", "two\nlines", "", "/bin/x"},
        {"BvnService", "x", "two\nlines", "/bin/x"},
    };
    for (const ServiceUnit& unit : kUnits) {
        SCOPED_TRACE(unit.name + " " + unit.program_path);
        EXPECT_EQ(manager.CreateService(unit).error, kErrorInvalidName);
    }
    // The refusal must come before anything is written, so not even a temporary file may remain in
    // the directory.
    EXPECT_TRUE(std::filesystem::is_empty(directory.Path()));
}

TEST(ServiceControlManager, OpenFailsWithoutAUnitDirectory) {
    TempDirectory directory;
    directory.WriteFile("file", "");
    const std::string missing = directory.PathOf("missing");
    const std::string file = directory.PathOf("file");
    // Two ways to have no unit directory: nothing at the path, and a regular file there. The
    // second fails just as the first does, so existence alone is not enough.
    for (const std::string& path : {missing, file}) {
        SCOPED_TRACE(path);
        const ServiceResult result =
            ServiceControlManager(ServiceManagerSettings{path, "systemctl", false}).Open();
        EXPECT_FALSE(result.Succeeded());
        // The detail must name the path, since the settings decide which directory was tried.
        EXPECT_NE(result.detail.find(path), std::string::npos);
    }
}

}  // namespace
}  // namespace Tavrin::Platform
