#pragma once

namespace Tavrin::Support {
class ConverterFactory;
class IStringConverter;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

// Text in any encoding but UTF-16LE converts through the process's Platform. Both throw
// "ICUCreateUConverterErr" when there is no Platform yet.
Support::ConverterFactory& GetPlatformConverterFactory();
Support::IStringConverter& GetPlatformStringConverter();

}  // namespace Tavrin::Protocol
