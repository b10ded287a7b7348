#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "Support/EncodingRegistry.h"

namespace Tavrin::TypedDataWrapper {
class TextPieceTranscoder;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Brovane {

/// The data-at-execution pieces that the server pushes before an execution, by parameter-set number and
/// parameter number, each list in push order. The executor sends them when the driver asks for the
/// parameter's data and drops whatever is left when the execution ends.
class PushedParamData {
public:
    PushedParamData();
    ~PushedParamData();
    PushedParamData(const PushedParamData&) = delete;
    PushedParamData& operator=(const PushedParamData&) = delete;

    /// One piece: its own copy of the bytes, or a null value (no bytes, length -1).
    struct Piece {
        std::unique_ptr<std::byte[]> bytes;
        std::int64_t length = -1;
    };

    /// Copies length bytes (data may be null when length is 0).
    void Push(std::uint16_t set_number, std::uint16_t parameter, const std::byte* data, std::uint32_t length);
    /// Re-encodes the text of length bytes from one encoding into the other and keeps the result as a
    /// piece. A character cut at the end of the bytes is held back and completed by the next push of the
    /// same parameter and set.
    void PushTranscoded(std::uint16_t set_number, std::uint16_t parameter, const std::byte* data,
                        std::uint32_t length, Support::EncodingId from, Support::EncodingId to);
    /// A null value.
    void PushNull(std::uint16_t set_number, std::uint16_t parameter);
    /// Hands over the pieces of one parameter of one set (empty when none were pushed) and forgets them.
    std::deque<Piece> Take(std::uint16_t set_number, std::uint16_t parameter);
    /// The bytes of every piece of one parameter of one set; null pieces count nothing.
    std::int64_t TotalLength(std::uint16_t set_number, std::uint16_t parameter) const;
    /// The pieces of one parameter of one set in push order, left in place; null when none were pushed.
    const std::deque<Piece>* Find(std::uint16_t set_number, std::uint16_t parameter) const;
    void Clear();
    bool IsEmpty() const { return pieces_.empty(); }

private:
    std::map<std::uint16_t, std::map<std::uint16_t, std::deque<Piece>>> pieces_;
    // By set and parameter, for text whose pieces are re-encoded.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::unique_ptr<TypedDataWrapper::TextPieceTranscoder>>
        transcoders_;
};

}  // namespace Tavrin::Brovane
