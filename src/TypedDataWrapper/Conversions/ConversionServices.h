#pragma once

namespace Tavrin::Support {
class ConverterFactory;
class IStringConverter;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {

// The process-wide services of the Platform that conversions use. The server makes the Platform
// before any conversion runs; without it these throw ProductException "ICUCreateUConverterErr",
// as no converter can be made.

/// The string converter service: single-byte text to and from any encoding.
Support::IStringConverter& StringConverterService();
/// The factory of buffer converters between two encodings.
Support::ConverterFactory& BufferConverterFactory();

}  // namespace Tavrin::TypedDataWrapper
