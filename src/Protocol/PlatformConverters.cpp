/*
 * Looks up the Platform anew on each call and returns references to its two converter services,
 * with one null check shared by both accessors, so a Platform created later is picked up.
 */
#include "Protocol/PlatformConverters.h"

#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Protocol {

namespace {

Support::Platform& RequirePlatform() {
    Support::Platform* platform = Support::Platform::GetInstance();
    if (platform == nullptr) {
        throw Support::ProductException(Support::kICUCreateUConverterErr);
    }
    return *platform;
}

}  // namespace

Support::ConverterFactory& GetPlatformConverterFactory() { return RequirePlatform().GetConverterFactory(); }

Support::IStringConverter& GetPlatformStringConverter() { return RequirePlatform().GetStringConverter(); }

}  // namespace Tavrin::Protocol
