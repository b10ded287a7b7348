/*
 * Gives conversions the string converter and the converter factory by asking for the Platform
 * instance on each call; both accessors share one null check, so a missing Platform becomes an
 * exception before a reference is formed.
 */
#include "TypedDataWrapper/Conversions/ConversionServices.h"

#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"

namespace Tavrin::TypedDataWrapper {
namespace {

Support::Platform& RequirePlatform() {
    Support::Platform* platform = Support::Platform::GetInstance();
    if (platform == nullptr) {
        throw Support::ProductException(Support::kICUCreateUConverterErr);
    }
    return *platform;
}

}  // namespace

Support::IStringConverter& StringConverterService() { return RequirePlatform().GetStringConverter(); }

Support::ConverterFactory& BufferConverterFactory() { return RequirePlatform().GetConverterFactory(); }

}  // namespace Tavrin::TypedDataWrapper
