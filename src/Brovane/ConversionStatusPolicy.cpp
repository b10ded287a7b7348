/*
 * Turns the status of a converted value into nothing, a posted warning or a thrown ErrorException,
 * depending on the road the value takes. WarningOf only classifies, and ApplyConversionStatus acts
 * on its answer, reading an empty one as an error.
 */
#include "Brovane/ConversionStatusPolicy.h"

#include "Brovane/BvnMessages.h"
#include "Support/ErrorException.h"
#include "Support/IWarningListener.h"

namespace Tavrin::Brovane {
namespace {

// 01004 and 01S07.
constexpr Support::DiagState kStringRightTruncation = 4;
constexpr Support::DiagState kFractionalTruncation = 12;
// 22003.
constexpr Support::DiagState kNumericValueOutOfRange = 32;
// Where a conversion warning says it has no row or column to name.
constexpr std::int32_t kNoPosition = -2;

}  // namespace

std::optional<ConversionWarning> WarningOf(TypedDataWrapper::ConversionStatusCode code, ConversionRoad road) {
    using TypedDataWrapper::ConversionStatusCode;
    const bool parameter = road == ConversionRoad::kParameterValue;
    switch (code) {
        case ConversionStatusCode::kFractionalTrunc:
            return ConversionWarning{kFractionalTruncation,
                                     parameter ? kBvnParamFracTruncation : kBvnFracTruncation};
        case ConversionStatusCode::kStrRightTrunc:
            if (parameter) {
                return std::nullopt;
            }
            return ConversionWarning{kStringRightTruncation, kBvnFetchedStringTrunc};
        // Out-of-range numbers land here too, and so does any code without a case of its own,
        // which makes it an error on both roads.
        default:
            return std::nullopt;
    }
}

void ApplyConversionStatus(const TypedDataWrapper::ConversionStatus* status, ConversionRoad road,
                           Support::IWarningListener* listener) {
    // A clean conversion comes as a null pointer; a status object that is present leads to a
    // warning or an error, whatever its code.
    if (status == nullptr) {
        return;
    }
    const std::optional<ConversionWarning> warning = WarningOf(status->GetCode(), road);
    if (!warning) {
        const bool parameter = road == ConversionRoad::kParameterValue;
        // A number out of range says so, as a direct read of it into a number would.
        if (!parameter && status->GetCode() == TypedDataWrapper::ConversionStatusCode::kNumericValOutOfRange) {
            throw Support::ErrorException(kNumericValueOutOfRange, Support::kComponentBridge,
                                          Support::tavrin_wstring(kBvnFetchedNumberOutOfRange), -1, -1);
        }
        // Reached by an out-of-range parameter as well, which gets the general error and not
        // 22003.
        const char* key = parameter ? kBvnCannotConvertSQLTypeToCType : kBvnCannotConvertCTypeToSQLType;
        throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                      Support::tavrin_wstring(key), -1, -1);
    }
    // Without a listener the warning is dropped and the caller goes on as after a clean
    // conversion.
    if (listener != nullptr) {
        listener->PostWarning(warning->state, Support::kComponentBridge,
                              Support::tavrin_wstring(warning->key), kNoPosition, kNoPosition);
    }
}

}  // namespace Tavrin::Brovane
