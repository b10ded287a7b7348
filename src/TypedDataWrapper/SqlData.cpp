/*
 * Supplies the default buffer behaviour of a SQL value: a length request is ignored and an attach
 * is refused, until a derived kind overrides them; the refusal carries the operation, source and
 * line as text.
 */
#include "TypedDataWrapper/SqlData.h"

#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/DecimalText.h"
#include "TypedDataWrapper/TypedDataParameters.h"

namespace Tavrin::TypedDataWrapper {

void SqlData::SetLength(std::uint32_t /*length*/) {}

void SqlData::AttachBuffer(void* /*buffer*/, std::uint32_t /*length*/) {
    ThrowInvalidOperation(kOperationAttachBuffer, kSourceSqlData, __LINE__);
}

void SqlData::ThrowInvalidOperation(const char* operation, const char* source, int line) {
    throw Support::InvalidOperationException(Support::SupportError(Support::SupportErrorId::InvalidOperation),
                                             {operation, source, DecimalText(line)});
}

}  // namespace Tavrin::TypedDataWrapper
