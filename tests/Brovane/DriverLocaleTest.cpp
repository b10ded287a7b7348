#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Brovane/DriverLocale.h"

namespace Tavrin::Brovane {
namespace {

// Puts the process's locale back as the test main set it.
class DriverLocaleTest : public ::testing::Test {
protected:
    void TearDown() override { std::setlocale(LC_ALL, "C.UTF-8"); }
};

TEST_F(DriverLocaleTest, TheProgramsSetLocaleIsTheOneLoadedLibrariesCall) {
    EXPECT_TRUE(LocaleCallsGuarded());
}

// In a driver's scope a call that would change the locale answers the name it would have set, or null for
// a text that names no locale, and the process's locale stays; outside one it changes as usual.
TEST_F(DriverLocaleTest, InADriversScopeACallAnswersTheNameAndKeepsTheLocale) {
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
    // The environment's locale as setlocale names it; null when the environment names none it knows.
    const auto name_of = [](const char* name) {
        return name != nullptr ? std::optional<std::string>(name) : std::nullopt;
    };
    const std::optional<std::string> environment = name_of(std::setlocale(LC_CTYPE, ""));
    const std::optional<std::string> environment_all = name_of(std::setlocale(LC_ALL, ""));
    std::setlocale(LC_ALL, "C.UTF-8");
    struct Case {
        int category;
        const char* locale;
        const char* answer;  // null: refused
    };
    const Case cases[] = {
        {LC_CTYPE, "C", "C"},
        {LC_CTYPE, "", environment ? environment->c_str() : nullptr},
        {LC_NUMERIC, "POSIX", "C"},
        {LC_ALL, "C", "C"},
        {LC_ALL, "", environment_all ? environment_all->c_str() : nullptr},
        {LC_CTYPE, "no_such_locale.UTF-8", nullptr},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(std::to_string(one.category) + " " + one.locale);
        const char* answer = nullptr;
        {
            const DriverLocaleScope scope;
            answer = std::setlocale(one.category, one.locale);
        }
        if (one.answer == nullptr) {
            EXPECT_EQ(answer, nullptr);
        } else {
            ASSERT_NE(answer, nullptr);
            EXPECT_STREQ(answer, one.answer);
        }
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
    }
    ASSERT_STREQ(std::setlocale(LC_CTYPE, "C"), "C");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

// The answer to a call in a driver's scope is resolved once, not at each connect: later calls with the same
// category and text make no locale object. One whose text stands for the environment's locale is resolved
// again when the environment names another.
TEST_F(DriverLocaleTest, InADriversScopeEachAnswerIsResolvedOnce) {
    const char* saved = std::getenv("LC_ALL");
    const std::optional<std::string> saved_value =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    struct Call {
        int category;
        const char* locale;
    };
    const Call calls[] = {{LC_CTYPE, ""}, {LC_CTYPE, "C"}, {LC_NUMERIC, "C.UTF-8"}, {LC_ALL, ""},
                          {LC_CTYPE, "no_such_locale.UTF-8"}};
    const auto call_each = [&](int times) {
        std::vector<std::string> answers;
        const DriverLocaleScope scope;
        for (int time = 0; time < times; ++time) {
            for (const Call& call : calls) {
                const char* answer = std::setlocale(call.category, call.locale);
                answers.emplace_back(answer != nullptr ? answer : "(null)");
            }
        }
        return answers;
    };
    const std::vector<std::string> first = call_each(1);
    const std::uint64_t resolved = LocalesResolved();
    const std::vector<std::string> again = call_each(50);
    EXPECT_EQ(LocalesResolved(), resolved) << "an answer was resolved again";
    for (std::size_t index = 0; index < again.size(); ++index) {
        EXPECT_EQ(again[index], first[index % first.size()]) << index;
    }
    // The environment names another locale: the environment's is resolved again, once.
    setenv("LC_ALL", saved_value == "POSIX" ? "C" : "POSIX", 1);
    const char* named = nullptr;
    {
        const DriverLocaleScope scope;
        named = std::setlocale(LC_CTYPE, "");
        (void)std::setlocale(LC_CTYPE, "");
    }
    if (saved_value) {
        setenv("LC_ALL", saved_value->c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    EXPECT_EQ(LocalesResolved(), resolved + 1);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named, "C");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
}

// The name a call returns stays readable while other threads change the locale, also after the thread that
// asked has ended (libc frees the name of a category when another call changes it; ICU keeps the name of
// its default locale; AddressSanitizer sees a read of a freed one).
TEST_F(DriverLocaleTest, ANameStaysValidWhileOtherThreadsChangeTheLocale) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 400;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            for (int call = 0; call < kCalls; ++call) {
                const char* name = std::setlocale(LC_CTYPE, (call + index) % 2 == 0 ? "C.UTF-8" : "C");
                std::this_thread::yield();
                const char* current = std::setlocale(LC_CTYPE, nullptr);
                std::this_thread::yield();
                if (name == nullptr || current == nullptr ||
                    (std::strcmp(name, "C") != 0 && std::strcmp(name, "C.UTF-8") != 0) ||
                    (std::strcmp(current, "C") != 0 && std::strcmp(current, "C.UTF-8") != 0)) {
                    ++wrong[static_cast<std::size_t>(index)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));

    const char* kept = nullptr;
    std::thread([&] { kept = std::setlocale(LC_MESSAGES, "C.UTF-8"); }).join();
    std::thread([] { std::setlocale(LC_MESSAGES, "C"); }).join();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept), "C.UTF-8");
}

}  // namespace
}  // namespace Tavrin::Brovane
