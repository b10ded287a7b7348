#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/ResponseRecord.h"

namespace Tavrin::Protocol {

/// Response 3: a login that did not connect, with the connection settings the data source reported.
/// Each setting is two strings: its name (with ":" and its label when it has one) and its values joined
/// by ",". On the wire the second list goes first: the constructor takes the lists in wire order.
class RKPUnauth final : public ResponseRecord<RKPUnauth, kResponseUnauth> {
public:
    /// sent_first holds the settings whose presence refused the connection, sent_second the optional
    /// ones, third every setting.
    RKPUnauth(StringList diagnostics, std::uint32_t connection_handle, StringList sent_first,
              StringList sent_second, StringList third)
        : ResponseRecord(std::move(diagnostics)),
          first_(std::move(sent_second)),
          second_(std::move(sent_first)),
          third_(std::move(third)),
          connection_handle_(connection_handle) {}

    /// The list sent second.
    const StringList& GetFirstSettingsList() const { return first_; }
    /// The list sent first.
    const StringList& GetSecondSettingsList() const { return second_; }
    const StringList& GetThirdSettingsList() const { return third_; }
    std::uint32_t GetConnectionHandle() const { return connection_handle_; }

private:
    StringList first_;
    StringList second_;
    StringList third_;
    std::uint32_t connection_handle_;
};

}  // namespace Tavrin::Protocol
