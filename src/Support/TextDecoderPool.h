#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "Support/CriticalSection.h"
#include "Support/EncodingRegistry.h"
#include "Support/ICUConverterHandle.h"

namespace Tavrin::Support {

/// Strict decoders of text into UTF-16, kept for reuse: opening an ICU converter for each string read
/// from the wire costs more than the string. A decoder stops at the first sequence it would otherwise
/// replace with a substitute character (an invalid or unfinished sequence, a surrogate code point, a value
/// above U+10FFFF, a byte the encoding does not map). Owned by the Platform, so that every decoder is closed
/// before ICU releases its caches; any thread.
class TextDecoderPool {
public:
    /// Idle decoders kept at most; one given back beyond them is closed.
    static constexpr std::size_t kMaxIdle = 64;

    /// One decoder, in its initial state, for the holder's thread until the lease ends.
    class Lease {
    public:
        Lease(TextDecoderPool& pool, EncodingId encoding, UConverterPtr decoder)
            : pool_(&pool), encoding_(encoding), decoder_(std::move(decoder)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        /// Decodes bytes from source up to source_end into target up to target_limit, moving both on;
        /// flush ends the text (an unfinished last character or escape fails). Returns false when the
        /// target is full before the source is used up, true when it is. Throws ProductException
        /// "ICUConvErr" for text that is not well formed; the decoder is then dropped, not reused.
        bool Decode(const char*& source, const char* source_end, char16_t*& target, char16_t* target_limit,
                    bool flush);

    private:
        /// Where HZ text stands after the bytes decoded so far. ICU's HZ decoder drops a "~" or the lead
        /// byte of a character left at the end of the text without an error, so the lease follows the
        /// escapes itself to refuse such text.
        struct HzState {
            bool double_byte = false;
            bool tilde = false;
            bool lead = false;

            void Follow(const char* begin, const char* end);
            bool Unfinished() const { return tilde || lead; }
        };

        TextDecoderPool* pool_;
        EncodingId encoding_;
        UConverterPtr decoder_;
        HzState hz_;
    };

    TextDecoderPool() = default;
    TextDecoderPool(const TextDecoderPool&) = delete;
    TextDecoderPool& operator=(const TextDecoderPool&) = delete;
    ~TextDecoderPool();

    /// Throws "ICUCreateUConverterErr" when the encoding has no decoder.
    Lease Acquire(EncodingId encoding);
    /// Idle decoders held now.
    std::size_t GetIdleCount() const;

private:
    struct Idle {
        EncodingId encoding;
        UConverterPtr decoder;
    };
    void GiveBack(EncodingId encoding, UConverterPtr decoder) noexcept;

    mutable CriticalSection lock_;
    std::vector<Idle> idle_;
};

}  // namespace Tavrin::Support
