#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The server runs with a UTF-8 C locale; tests do the same so results do not depend on the shell.
    std::setlocale(LC_ALL, "C.UTF-8");
    // No test reads the real registry hives; a test that needs one points a root at a temporary file.
    setenv("TAVRIN_REGISTRY_CURRENT_USER", "", 1);
    setenv("TAVRIN_REGISTRY_LOCAL_MACHINE", "", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
