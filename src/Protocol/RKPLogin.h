#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RecordTypes.h"
#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 1: log in. A handle of 0 asks for a new connection; a handle of an earlier login that
/// was answered RKPUnauth continues with that connection. Without the connect flag the server only
/// reports the settings it knows.
class RKPLogin final : public RequestRecord<RKPLogin, kRequestLogin> {
public:
    /// The connection; 0 asks for a new one.
    std::uint32_t GetHandle() const { return handle_; }
    /// The client's connection settings by name.
    const SettingsMap& GetSettings() const { return settings_; }
    bool GetConnectFlag() const { return connect_flag_; }

    // Used while the request is read, and by writers of requests.
    void SetHandle(std::uint32_t value) { handle_ = value; }
    void SetSettings(SettingsMap value) { settings_ = std::move(value); }
    void SetConnectFlag(bool value) { connect_flag_ = value; }

private:
    std::uint32_t handle_ = 0;
    SettingsMap settings_;
    bool connect_flag_ = true;
};

}  // namespace Tavrin::Protocol
