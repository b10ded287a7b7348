#include "Support/ConverterFactory.h"

#include "Support/CopyBufferConverter.h"
#include "Support/ErrorException.h"
#include "Support/ICUBufferConverter.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

std::unique_ptr<IBufferConverter> ConverterFactory::CreateConverter(EncodingId source, EncodingId target,
                                                                    bool terminate) const {
    // Ids come from the wire; one outside the table must not reach ICU as a null name.
    if (!EncodingRegistry::IsValidEncoding(source) || !EncodingRegistry::IsValidEncoding(target)) {
        throw ProductException(kICUCreateUConverterErr);
    }
    // ASCII bytes copy unchanged only into an encoding where they mean the same characters (not EBCDIC).
    const bool ascii_copy = source == kEncodingUsAscii && EncodingRegistry::GetCodeUnitSize(target) == 1 &&
                            EncodingRegistry::IsAsciiCompatible(target);
    if (source == target || ascii_copy) {
        return std::make_unique<CopyBufferConverter>(source, terminate, strings_);
    }
    return std::make_unique<ICUBufferConverter>(source, target, terminate, strings_);
}

}  // namespace Tavrin::Support
