#include "TypedDataWrapper/Conversions/BitCvt.h"

namespace Tavrin::TypedDataWrapper {

namespace {

// Blanks, and the zero bytes of a terminator read with the text.
constexpr std::string_view kTrailing(" \0", 2);

}  // namespace

FixedResult<std::uint8_t> CharToBitCvt::TextToBit(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable)};
    }
    const std::string_view trimmed = text.substr(first, text.find_last_not_of(kTrailing) - first + 1);
    if (trimmed == "0" || trimmed == "1") {
        return {static_cast<std::uint8_t>(trimmed[0] - '0'), nullptr};
    }
    TDWExactNumericType value;
    OwnedPtr<ConversionStatus> status = ReadExactNumericText(trimmed.data(), trimmed.size(), value);
    if (status != nullptr) {
        // The literals have no direction for a bit.
        if (status->GetCode() == ConversionStatusCode::kNumericValOutOfRange) {
            status = ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        return {std::nullopt, std::move(status)};
    }
    return ExactNumericToBit(value);
}

}  // namespace Tavrin::TypedDataWrapper
