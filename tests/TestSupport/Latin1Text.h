#pragma once

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace Tavrin::Testing {

/// UTF-8 text in ISO-8859-1, converted in one step by ICU: what a value re-encoded by the server must be.
inline std::string ToLatin1(const std::string& utf8) {
    std::string out(utf8.size() + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = ucnv_convert("ISO-8859-1", "UTF-8", out.data(), static_cast<std::int32_t>(out.size()),
                                             utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(static_cast<std::size_t>(std::max(length, 0)));
    return out;
}

}  // namespace Tavrin::Testing
