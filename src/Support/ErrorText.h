#pragma once

#include <cstdint>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// The text of the calling thread's last system error; see GetErrorText. Call it right after the
/// failing call, before anything else can change the error.
tavrin_wstring GetLastErrorText();

/// The system's message for an errno value with every carriage return and line feed pair removed,
/// or "<unknown>" when the system has no message for it.
tavrin_wstring GetErrorText(int error_number);

/// The system's message for a status code, kept as the system gives it, or "Status Code: " and the
/// code in unsigned decimal when the system has none.
tavrin_wstring GetStatusCodeText(std::uint32_t status_code);

}  // namespace Tavrin::Support
