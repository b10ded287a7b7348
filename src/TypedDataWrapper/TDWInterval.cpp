#include "TypedDataWrapper/TDWInterval.h"

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"
#include "TypedDataWrapper/NumberText.h"

namespace Tavrin::TypedDataWrapper {

char* WriteDecimalField(std::uint32_t value, bool negative, std::uint32_t /*width*/, char* buffer,
                        std::uint16_t buffer_length) {
    char* first = WriteUInt32(value, buffer_length, buffer);
    if (negative) {
        // The sign needs its own byte inside the buffer; the digits may already fill it.
        if (first == buffer) {
            throw Support::NumberConversionInvalidDataException(
                Support::tavrin_wstring(Support::kNumToStrConvFailed));
        }
        *--first = '-';
    }
    return first;
}

}  // namespace Tavrin::TypedDataWrapper
