#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The server runs with a UTF-8 C locale; tests do the same so results do not depend on the shell.
    std::setlocale(LC_ALL, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
