#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Support/DiagState.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Loads the text and native error code of a message key for a component and locale.
/// A key that cannot be found yields an explaining text and native code -1.
class IMessageSource {
public:
    virtual ~IMessageSource() = default;

    /// Text with the parameter markers filled in.
    virtual void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                             const std::vector<tavrin_wstring>& parameters, tavrin_wstring& text,
                             std::int32_t& native_error) = 0;
    virtual void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                             const std::vector<tavrin_wstring>& parameters, tavrin_wstring& text) = 0;
    /// Text as the catalog holds it, markers untouched.
    virtual void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                             tavrin_wstring& text, std::int32_t& native_error) = 0;
    virtual void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                             tavrin_wstring& text) = 0;
};

}  // namespace Tavrin::Support
