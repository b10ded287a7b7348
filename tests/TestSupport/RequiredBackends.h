#pragma once

#include <string>
#include <string_view>

namespace Tavrin::Testing {

/// What a test that needs a back end ("postgres", "kdc") does where the back end cannot run. Its name in
/// TAVRIN_SKIP_BACKENDS (a list such as "postgres,kdc") skips its tests whatever the machine has. Else a
/// reason it cannot run (unavailable, empty when it can) skips them, and with TAVRIN_REQUIRE_BACKENDS=1
/// (scripts/test.sh sets it, after installing every back end) also fails the running test: a run that
/// must cover the back end does not pass without it. Returns the text to skip with, empty to run.
std::string BackendSkipReason(std::string_view backend, const std::string& unavailable);

}  // namespace Tavrin::Testing
