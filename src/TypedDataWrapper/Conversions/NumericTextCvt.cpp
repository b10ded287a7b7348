/*
 * Moves exact numerics into and out of character holders. Writing calls WriteExactNumericText
 * twice, first without a buffer to measure the whole text and then into a local string, which
 * PutAsciiText passes to the target. Reading takes the text from ReadAsciiText and parses it with
 * ReadExactNumericText.
 */
#include "TypedDataWrapper/Conversions/NumericTextCvt.h"

#include <algorithm>
#include <string>

#include "TypedDataWrapper/Conversions/AsciiText.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {

OwnedPtr<ConversionStatus> PutExactNumericText(const TDWExactNumericType& value, SqlCData& target) {
    const std::size_t full_length = WriteExactNumericText(value, nullptr, 0).full_length;
    // Room in characters with the terminator, no more than the whole text needs.
    const std::size_t room =
        target.GetValue() == nullptr ? 0 : std::min(TextRoom(target) + 1, full_length + 1);
    // For 123.45 full_length is 6, so a TextRoom of 4 gives a room of 5 and a large target gives
    // 7. Capping at the text's need keeps a huge target from causing an equally huge allocation.
    std::string text(room, '\0');
    ExactText written = WriteExactNumericText(value, text.data(), room);
    // Only an out-of-range status stops here. A truncation status goes on, so that the shortened
    // text is still written and the status returned with it.
    if (written.status != nullptr &&
        written.status->GetCode() == ConversionStatusCode::kNumericValOutOfRange) {
        ReportTextLength(full_length, target);
        return std::move(written.status);
    }
    if (!PutAsciiText(std::string_view(text.data(), written.written), full_length, target)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    return std::move(written.status);
}

OwnedPtr<ConversionStatus> PutExactNumericText(const TDWExactNumericType& value, SqlData& target) {
    const std::size_t full_length = WriteExactNumericText(value, nullptr, 0).full_length;
    std::string text(full_length + 1, '\0');
    const ExactText written = WriteExactNumericText(value, text.data(), text.size());
    PutAsciiText(std::string_view(text.data(), written.written), target);
    return nullptr;
}

template <class Source>
OwnedPtr<ConversionStatus> ReadExactNumericFrom(const Source& source, TDWExactNumericType& value,
                                                std::int32_t* digit_count) {
    const std::optional<std::string> text = ReadAsciiText(source);
    if (!text.has_value()) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    return ReadExactNumericText(text->data(), text->size(), value, digit_count);
}

// The template's body is visible only in this source file, so a further holder type needs its own
// instantiation here to link.
template OwnedPtr<ConversionStatus> ReadExactNumericFrom(const SqlData&, TDWExactNumericType&, std::int32_t*);
template OwnedPtr<ConversionStatus> ReadExactNumericFrom(const SqlCData&, TDWExactNumericType&, std::int32_t*);

}  // namespace Tavrin::TypedDataWrapper
