/*
 * Checks the precision of a C type description and works out how many bytes its buffer can take.
 */
#include "TypedDataWrapper/SqlCTypeMetadata.h"

#include "Platform/OdbcTypes.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"

namespace Tavrin::TypedDataWrapper {

void SqlCTypeMetadata::Validate() const {
    if (c_type_ == Platform::kSqlCNumeric && precision_ < 0) {
        throw Support::BadPrecisionException(
            Support::SupportError(Support::SupportErrorId::PrecLessThanZero));
    }
}

std::uint32_t SqlCTypeMetadata::GetCapacity() const {
    if (fixed_length_) {
        return c_size_;
    }
    const std::int32_t octet_length = GetOctetLength();
    // A negative length becomes 0 before the unsigned cast, which would otherwise turn -1 into
    // 4294967295 writable bytes.
    return octet_length > 0 ? static_cast<std::uint32_t>(octet_length) : 0;
}

}  // namespace Tavrin::TypedDataWrapper
