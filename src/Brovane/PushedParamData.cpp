/*
 * Queues parameter data by set and parameter number until an execution takes it. Text to be
 * re-encoded passes through a transcoder kept per set and parameter, then joins the same queue as
 * raw bytes and nulls. Taking a parameter's pieces removes its queue and its transcoder together.
 */
#include "Brovane/PushedParamData.h"

#include <algorithm>
#include <vector>

#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"

namespace Tavrin::Brovane {

PushedParamData::PushedParamData() = default;

PushedParamData::~PushedParamData() = default;

void PushedParamData::Clear() {
    pieces_.clear();
    transcoders_.clear();
}

void PushedParamData::PushTranscoded(std::uint16_t set_number, std::uint16_t parameter, const std::byte* data,
                                     std::uint32_t length, Support::EncodingId from, Support::EncodingId to) {
    // One transcoder serves all pushes of a parameter until Take or Clear, so from and to count
    // only on the first push.
    auto& transcoder = transcoders_[{set_number, parameter}];
    if (!transcoder) {
        transcoder = std::make_unique<TypedDataWrapper::TextPieceTranscoder>(from, to);
    }
    std::vector<std::byte> text;
    // The false marks more text to come; a piece that yields no bytes is still queued, with length
    // 0.
    transcoder->Transcode(data, length, false, text);
    Push(set_number, parameter, text.data(), static_cast<std::uint32_t>(text.size()));
}

void PushedParamData::Push(std::uint16_t set_number, std::uint16_t parameter, const std::byte* data,
                           std::uint32_t length) {
    Piece piece;
    piece.bytes = std::make_unique<std::byte[]>(length);
    if (length > 0) {
        std::copy_n(data, length, piece.bytes.get());
    }
    piece.length = length;
    pieces_[set_number][parameter].push_back(std::move(piece));
}

void PushedParamData::PushNull(std::uint16_t set_number, std::uint16_t parameter) {
    // The default length of -1 tells a null from an empty piece, whose length is 0.
    pieces_[set_number][parameter].push_back(Piece{});
}

std::deque<PushedParamData::Piece> PushedParamData::Take(std::uint16_t set_number, std::uint16_t parameter) {
    const auto set = pieces_.find(set_number);
    if (set == pieces_.end()) {
        return {};
    }
    const auto found = set->second.find(parameter);
    if (found == set->second.end()) {
        return {};
    }
    // Dropping the transcoder keeps a held-back partial character out of the parameter's next
    // value.
    transcoders_.erase({set_number, parameter});
    std::deque<Piece> taken = std::move(found->second);
    set->second.erase(found);
    // Empty sets are removed because IsEmpty looks only at the outer map.
    if (set->second.empty()) {
        pieces_.erase(set);
    }
    return taken;
}

const std::deque<PushedParamData::Piece>* PushedParamData::Find(std::uint16_t set_number,
                                                                std::uint16_t parameter) const {
    const auto set = pieces_.find(set_number);
    if (set == pieces_.end()) {
        return nullptr;
    }
    const auto found = set->second.find(parameter);
    return found == set->second.end() ? nullptr : &found->second;
}

std::int64_t PushedParamData::TotalLength(std::uint16_t set_number, std::uint16_t parameter) const {
    const std::deque<Piece>* pieces = Find(set_number, parameter);
    if (pieces == nullptr) {
        return 0;
    }
    std::int64_t total = 0;
    for (const Piece& piece : *pieces) {
        // Lengths 5, -1 (null) and 3 add up to 8, not 7.
        total += std::max<std::int64_t>(piece.length, 0);
    }
    return total;
}

}  // namespace Tavrin::Brovane
