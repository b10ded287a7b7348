#include <gtest/gtest.h>

#include <thread>

#include <sched.h>

#include "Platform/SystemInfo.h"

namespace Tavrin::Platform {
namespace {

// The count follows the processors the process may run on, not those the machine has: a server confined to
// one processor must not plan for more.
TEST(SystemInfo, TheUsableProcessorsAreThoseOfTheAffinity) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableProcessorCount(), static_cast<unsigned>(CPU_COUNT(&all)));

    // On a thread of its own, so that the test's other threads keep their processors.
    unsigned confined = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        if (sched_setaffinity(0, sizeof one, &one) == 0) {
            confined = UsableProcessorCount();
        }
    }).join();
    EXPECT_EQ(confined, 1u);
}

}  // namespace
}  // namespace Tavrin::Platform
