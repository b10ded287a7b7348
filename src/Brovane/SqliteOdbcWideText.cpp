#include "Brovane/SqliteOdbcWideText.h"

#include <algorithm>
#include <cstdint>

namespace Tavrin::Brovane {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

void AppendUtf8(std::uint32_t code, std::vector<std::byte>& out) {
    const auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<std::byte>(byte)); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | code >> 6);
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | code >> 12);
        put(0x80 | (code >> 6 & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | code >> 18);
        put(0x80 | (code >> 12 & 0x3F));
        put(0x80 | (code >> 6 & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

}  // namespace

bool IsStrictUtf8(std::span<const std::byte> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        std::size_t more = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07u;
        } else {
            return false;
        }
        if (bytes.size() - i <= more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if (!IsContinuation(next)) {
                return false;
            }
            code = code << 6 | (next & 0x3Fu);
        }
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

void SqliteOdbcWideReader::Put(std::uint32_t unit, std::vector<std::byte>& out) {
    if (lead_surrogate_ != 0) {
        const std::uint32_t lead = lead_surrogate_;
        lead_surrogate_ = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00), out);
            return;
        }
        AppendUtf8(kReplacement, out);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        lead_surrogate_ = unit;
        return;
    }
    AppendUtf8(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit, out);
}

void SqliteOdbcWideReader::Read(std::span<const std::byte> piece, bool last, std::vector<std::byte>& out) {
    const std::size_t held = held_count_;
    const std::size_t total = ended_ ? 0 : held + piece.size();
    // The held bytes, then the piece's; past the end of the value the driver meets its terminator.
    const auto at = [&](std::size_t i) -> std::uint8_t {
        if (i < held) {
            return held_[i];
        }
        i -= held;
        return i < piece.size() ? static_cast<std::uint8_t>(piece[i]) : 0;
    };
    std::size_t i = 0;
    while (i < total) {
        const std::uint8_t c = at(i);
        if (c == 0) {
            ended_ = true;
            break;
        }
        if (c < 0x80) {
            Put(c, out);
            ++i;
            continue;
        }
        if (c <= 0xC1 || c >= 0xF5) {
            ++i;  // dropped
            continue;
        }
        const std::size_t more = c < 0xE0 ? 1 : (c < 0xF0 ? 2 : 3);
        if (!last && total - i <= more) {
            break;  // the rest of the sequence is in the next piece
        }
        bool whole = true;
        for (std::size_t k = 1; k <= more; ++k) {
            whole = whole && IsContinuation(at(i + k));
        }
        if (!whole) {
            // A lead byte whose continuation is missing stands alone; the bytes after it are read afresh.
            Put(c, out);
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        if (more == 1) {
            code = (c & 0x1Fu) << 6 | (at(i + 1) & 0x3Fu);
        } else if (more == 2) {
            code = (c & 0x0Fu) << 12 | (at(i + 1) & 0x3Fu) << 6 | (at(i + 2) & 0x3Fu);
        } else {
            code = (c & 0x07u) << 18 | (at(i + 1) & 0x3Fu) << 12 | (at(i + 2) & 0x3Fu) << 6 | (at(i + 3) & 0x3Fu);
            // The driver keeps two bits of the lead byte, which reads U+100000-U+10FFFF (led by 0xF4) as
            // another character or as the end of the text; its narrow reading hands those bytes out right, so
            // they keep their character. Beyond U+10FFFF the driver's reading stands.
            if (code > 0x10FFFF) {
                code &= 0x0FFFFFu;
            }
        }
        i += more + 1;
        if (code == 0) {
            ended_ = true;  // an overlong NUL ends the wide text
            break;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            Put(0xD800 | (code >> 10 & 0x3FF), out);
            Put(0xDC00 | (code & 0x3FF), out);
        } else {
            Put(code, out);
        }
    }
    // Forward copy: a held byte moves to the same place or an earlier one.
    std::size_t kept = 0;
    for (std::size_t j = i; !ended_ && j < total; ++j) {
        held_[kept++] = at(j);
    }
    held_count_ = kept;
    if ((last || ended_) && lead_surrogate_ != 0) {
        lead_surrogate_ = 0;
        AppendUtf8(kReplacement, out);
    }
}

std::optional<std::vector<std::byte>> SqliteOdbcWideText(std::span<const std::byte> bytes) {
    // UTF-8 without a NUL reads as it is written.
    const bool as_is =
        std::none_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; }) && IsStrictUtf8(bytes);
    if (as_is) {
        return std::nullopt;
    }
    std::vector<std::byte> out;
    out.reserve(bytes.size() * 2);
    SqliteOdbcWideReader reader;
    reader.Read(bytes, true, out);
    if (std::equal(out.begin(), out.end(), bytes.begin(), bytes.end())) {
        return std::nullopt;
    }
    return out;
}

}  // namespace Tavrin::Brovane
