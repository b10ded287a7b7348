#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Support/ErrorException.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::TypedDataWrapper::Testing {

inline std::string Utf8(const Support::tavrin_wstring& text) { return text.GetAsUTF8(); }

/// Runs the action and checks that it throws an ErrorException of type E with the key and, when
/// given, the leading message parameters.
template <class E = Support::ErrorException>
void ExpectError(const std::function<void()>& action, const std::string& key,
                 const std::vector<std::string>& leading_params = {}) {
    try {
        action();
    } catch (const E& error) {
        EXPECT_EQ(Utf8(error.GetMessageKey()), key);
        const auto& params = error.GetParameters();
        ASSERT_GE(params.size(), leading_params.size());
        for (std::size_t i = 0; i < leading_params.size(); ++i) {
            EXPECT_EQ(Utf8(params[i]), leading_params[i]) << "parameter " << i;
        }
        return;
    }
    ADD_FAILURE() << "no exception with key " << key;
}

}  // namespace Tavrin::TypedDataWrapper::Testing
