#include "Brovane/PushedParamData.h"

#include <algorithm>

namespace Tavrin::Brovane {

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
    std::deque<Piece> taken = std::move(found->second);
    set->second.erase(found);
    if (set->second.empty()) {
        pieces_.erase(set);
    }
    return taken;
}

std::int64_t PushedParamData::TotalLength(std::uint16_t set_number, std::uint16_t parameter) const {
    const auto set = pieces_.find(set_number);
    if (set == pieces_.end()) {
        return 0;
    }
    const auto found = set->second.find(parameter);
    if (found == set->second.end()) {
        return 0;
    }
    std::int64_t total = 0;
    for (const Piece& piece : found->second) {
        total += std::max<std::int64_t>(piece.length, 0);
    }
    return total;
}

}  // namespace Tavrin::Brovane
