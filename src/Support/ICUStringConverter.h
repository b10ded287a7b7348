#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Support/CriticalSection.h"
#include "Support/IStringConverter.h"

struct UConverter;

namespace Tavrin::Support {

/// The string converter over ICU: one pool of open converters per encoding id. A pool grows to
/// the number of converters ever in use at once for its encoding; converters are closed only when
/// the string converter is destroyed.
class ICUStringConverter final : public IStringConverter {
public:
    ICUStringConverter();
    ~ICUStringConverter() override;
    ICUStringConverter(const ICUStringConverter&) = delete;
    ICUStringConverter& operator=(const ICUStringConverter&) = delete;

    // IStringConverter
    void ConvertToWString(const void* source, TextLength byte_length, EncodingId encoding,
                          tavrin_wstring& out) override;
    std::int32_t GetConvertedLength(const tavrin_wstring& text, EncodingId encoding) override;
    std::int32_t ConvertFromWString(const tavrin_wstring& text, void* destination, std::int32_t capacity,
                                    EncodingId encoding, bool& truncated) override;
    TextLength GetTerminatedLength(const void* source, EncodingId encoding) override;
    [[nodiscard]] bool ConvertFromAscii(const char* source, TextLength length, void* destination,
                                        TextLength capacity, EncodingId encoding) override;
    [[nodiscard]] bool ConvertToAscii(const void* source, TextLength byte_length, EncodingId encoding,
                                      char* destination, TextLength capacity) override;

    /// Open converters held by the pool of an encoding (for tests and diagnostics).
    std::size_t GetPoolSize(EncodingId encoding);

    struct Pool {
        CriticalSection lock;
        std::vector<UConverter*> converters;
    };

private:
    std::array<Pool, kEncodingCount> pools_;
};

}  // namespace Tavrin::Support
