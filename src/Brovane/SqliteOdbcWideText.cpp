#include "Brovane/SqliteOdbcWideText.h"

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

std::optional<std::vector<std::byte>> SqliteOdbcWideText(std::span<const std::byte> bytes) {
    if (IsStrictUtf8(bytes)) {
        return std::nullopt;
    }
    // The driver's loop reads up to a NUL; a lead byte whose continuation is missing stands alone, and the
    // bytes after it are read afresh. A byte past the end reads as the terminator.
    const auto at = [&bytes](std::size_t i) -> std::uint8_t {
        return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
    };
    std::vector<std::byte> out;
    out.reserve(bytes.size() * 2);
    std::size_t i = 0;
    while (i < bytes.size() && at(i) != 0) {
        const std::uint8_t c = at(i);
        std::uint32_t code = 0;
        if (c < 0x80) {
            code = c;
            i += 1;
        } else if (c <= 0xC1 || c >= 0xF5) {
            i += 1;
            continue;
        } else if (c < 0xE0) {
            if (IsContinuation(at(i + 1))) {
                code = (c & 0x1Fu) << 6 | (at(i + 1) & 0x3Fu);
                i += 2;
            } else {
                code = c;
                i += 1;
            }
        } else if (c < 0xF0) {
            if (IsContinuation(at(i + 1)) && IsContinuation(at(i + 2))) {
                code = (c & 0x0Fu) << 12 | (at(i + 1) & 0x3Fu) << 6 | (at(i + 2) & 0x3Fu);
                i += 3;
            } else {
                code = c;
                i += 1;
            }
        } else {
            if (IsContinuation(at(i + 1)) && IsContinuation(at(i + 2)) && IsContinuation(at(i + 3))) {
                // The driver keeps two bits of the lead byte, and makes a pair of what is above U+FFFF.
                code = (c & 0x03u) << 18 | (at(i + 1) & 0x3Fu) << 12 | (at(i + 2) & 0x3Fu) << 6 |
                       (at(i + 3) & 0x3Fu);
                if (code >= 0x10000) {
                    code = 0x10000 + ((code - 0x10000) & 0xFFFFF);
                }
                i += 4;
            } else {
                code = c;
                i += 1;
            }
        }
        if (code == 0) {
            break;  // an overlong NUL ends the wide text
        }
        AppendUtf8(code >= 0xD800 && code <= 0xDFFF ? kReplacement : code, out);
    }
    return out;
}

}  // namespace Tavrin::Brovane
