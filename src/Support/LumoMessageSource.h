#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Support/DiagState.h"
#include "Support/IMessageSource.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

class MessageManager;

/// The message source over the message catalog: found texts get their parameter markers ("%1%" for
/// the first parameter) filled in. Texts the catalog could not find (native code -1) come back as
/// they are. Safe from any thread.
class LumoMessageSource : public IMessageSource {
public:
    /// With the vendor prefix, found texts begin with "[Tavrin]".
    explicit LumoMessageSource(bool use_vendor_prefix);
    ~LumoMessageSource() override;

    // IMessageSource
    void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                     const std::vector<tavrin_wstring>& parameters, tavrin_wstring& text,
                     std::int32_t& native_error) override;
    void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                     const std::vector<tavrin_wstring>& parameters, tavrin_wstring& text) override;
    void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                     tavrin_wstring& text, std::int32_t& native_error) override;
    void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                     tavrin_wstring& text) override;

    /// Serves the component from the message file of that base name (the bridge: "BvnMessages", 200).
    void RegisterMessages(const std::string& base_name, ComponentId component);

    /// Replaces each marker "%n%" (n from 1 to the parameter count) by parameter n, once: parameter
    /// values are never scanned for markers. Other percent signs stay as they are. Misused markers and
    /// unused parameters are logged as warnings through the driver's logger, when there is a driver.
    static void GetParameterizedMessage(tavrin_wstring& text, const std::vector<tavrin_wstring>& parameters);
    /// The index (marker number - 1) of the next marker at or after start, with the positions of its
    /// percent signs (-1 when absent); -1 when no number stands between the signs.
    static std::int32_t FindNextParameterMarker(const tavrin_wstring& text, std::int32_t start,
                                                std::int32_t& open, std::int32_t& close);

private:
    std::unique_ptr<MessageManager> manager_;
};

}  // namespace Tavrin::Support
