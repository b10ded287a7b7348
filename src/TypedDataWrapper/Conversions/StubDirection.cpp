/*
 * Raises the exception for converter directions that are not selected, with the line number turned
 * into text by DecimalText as its last argument.
 */
#include "TypedDataWrapper/Conversions/StubDirection.h"

#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/DecimalText.h"

namespace Tavrin::TypedDataWrapper {

void ThrowUnselectedDirection(const char* family, int line) {
    throw Support::InvalidOperationException(Support::SupportError(Support::SupportErrorId::InvalidOperation),
                                             {"Convert", family, DecimalText(line)});
}

}  // namespace Tavrin::TypedDataWrapper
