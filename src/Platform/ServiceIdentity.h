#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tavrin::Platform {

/// The name under which the server installs and runs as a system service, set once at start-up by the
/// data-store driver factory and read by the service control of the server.
struct ServiceIdentity {
    std::u16string name;
    std::u16string display_name;
    std::u16string description;
};

/// Longest texts kept, in code units; longer texts are cut.
inline constexpr std::size_t kServiceNameCapacity = 255;
inline constexpr std::size_t kServiceDescriptionCapacity = 4095;

/// Stores the process-wide identity (a null description is kept as empty). Any thread may call it.
void SetServiceInfo(std::u16string_view name, std::u16string_view display_name, const char16_t* description);

/// The identity, or none until SetServiceInfo ran.
std::optional<ServiceIdentity> GetServiceInfo();

}  // namespace Tavrin::Platform
