#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

/// What TranscodeText did: the bytes it wrote, and StrRightTrunc when text was left over.
struct TranscodeResult {
    std::uint32_t bytes_written = 0;
    OwnedPtr<ConversionStatus> status;
};

/// Re-encodes source_length bytes of text from the source encoding into at most room bytes of the
/// target, whole characters only, without a terminator. Errors of the buffer converter (an
/// encoding it cannot open) pass through as its exceptions.
TranscodeResult TranscodeText(const std::byte* source, std::uint32_t source_length,
                              Support::EncodingId source_encoding, std::byte* target, std::uint32_t room,
                              Support::EncodingId target_encoding);

/// The text bytes of an SQL character value. Conversions leave text as its bytes and one zero code
/// unit of unit bytes, the data length counting the text alone; that terminator is not part of the
/// text. A value without that form is text over its whole length.
std::uint32_t SqlTextLength(const SqlData& value, std::uint32_t unit);

/// Converts character text between the encodings of its source's and its target's type
/// descriptions (SQL_C_CHAR in the application encoding, SQL_C_WCHAR in the driver-manager one,
/// SQL character values in their metadata's). A C target takes what fits of its capacity, cut at
/// a character boundary with StrRightTrunc; an SQL target is made long enough for the whole text.
/// A zero code unit follows the text when room is left for one; the lengths say how much text was
/// written and the data length never counts the terminator.
class CharTranscodeCvt final : public ISqlToCConverter, public ISqlToSqlConverter, public ICToSqlConverter {
public:
    CharTranscodeCvt() = default;
    ~CharTranscodeCvt() override = default;

    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
};

using CharTranscodingConverter = CharTranscodeCvt;

/// Re-encodes a text that arrives in pieces (a long value read from the data source a piece at a
/// time) from one encoding into another. A character cut at the end of a piece is held back and
/// completed by the next piece, so no output ever ends in part of a character; the last piece ends
/// the text, and a character still incomplete then comes out as a substitute character. One text
/// per object, one thread. Throws ProductException "ICUCreateUConverterErr" for an encoding that
/// cannot be opened and "ICUConvErrNotRecog" when the conversion fails.
class TextPieceTranscoder {
public:
    TextPieceTranscoder(Support::EncodingId source, Support::EncodingId target);
    ~TextPieceTranscoder();
    TextPieceTranscoder(const TextPieceTranscoder&) = delete;
    TextPieceTranscoder& operator=(const TextPieceTranscoder&) = delete;

    /// Appends the text of the piece, re-encoded, to out.
    void Transcode(const std::byte* piece, std::size_t length, bool last, std::vector<std::byte>& out);
    /// Forgets any piece before: the next one begins a new text.
    void Restart();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Tavrin::TypedDataWrapper
