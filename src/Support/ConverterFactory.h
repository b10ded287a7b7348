#pragma once

#include <memory>

#include "Support/EncodingRegistry.h"

namespace Tavrin::Support {

class IBufferConverter;
class IStringConverter;

/// Makes buffer converters between two encoding ids; owned by the Platform.
class ConverterFactory {
public:
    /// strings is the Platform's string converter, which outlives the factory and its converters.
    explicit ConverterFactory(IStringConverter& strings) : strings_(strings) {}
    virtual ~ConverterFactory() = default;
    ConverterFactory(const ConverterFactory&) = delete;
    ConverterFactory& operator=(const ConverterFactory&) = delete;

    /// A byte copy when the ids are equal, or when US-ASCII goes into an ASCII-compatible encoding of
    /// one-byte code units (recorded as US-ASCII on both sides); otherwise a converter through ICU. The
    /// caller owns it.
    /// Throws "ICUCreateUConverterErr" for an id outside 0 to 93 or an encoding ICU cannot open.
    std::unique_ptr<IBufferConverter> CreateConverter(EncodingId source, EncodingId target,
                                                      bool terminate) const;
    /// CreateConverter under the other name it goes by.
    std::unique_ptr<IBufferConverter> CreateBufferConverter(EncodingId source, EncodingId target,
                                                            bool terminate) const {
        return CreateConverter(source, target, terminate);
    }

private:
    IStringConverter& strings_;
};

}  // namespace Tavrin::Support
