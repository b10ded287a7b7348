#pragma once

#include <cstdint>
#include <memory>

#include "Support/CriticalSection.h"
#include "Support/EncodingRegistry.h"
#include "Support/ICUConverterHandle.h"
#include "Support/WCharConverter.h"

struct UConverter;

namespace Tavrin::Support {

class IStringConverter;

/// The wide-character converter over one ICU converter for the driver-manager encoding. Conversions
/// into buffers and measurements are serialised on its lock; conversions into strings go through the
/// string converter's pools and take no lock here.
class ICUWCharConverter final : public WCharConverter {
public:
    /// strings is the Platform's string converter, which outlives this converter.
    /// Throws "ICUCreateUConverterErr" when ICU cannot open the encoding.
    ICUWCharConverter(EncodingId encoding, IStringConverter& strings);
    ~ICUWCharConverter() override;
    ICUWCharConverter(const ICUWCharConverter&) = delete;
    ICUWCharConverter& operator=(const ICUWCharConverter&) = delete;

    using WCharConverter::ConvertAnsiToWString;

    // WCharConverter
    TextLength ConvertFromWString(const tavrin_wstring& text, void* destination, TextLength capacity,
                                  bool capacity_in_bytes, bool& truncated) override;
    TextLength GetConvertedLength(const tavrin_wstring& text, bool in_bytes) override;
    void ConvertToWString(const void* source, TextLength length, bool length_in_bytes,
                          tavrin_wstring& out) override;
    void ConvertAnsiToWString(const char* source, TextLength length, bool unused,
                              tavrin_wstring& out) override;
    TextLength GetRequiredBufferSize(const char* source, TextLength length, bool in_bytes,
                                     bool with_terminator) override;

    EncodingId GetEncoding() const { return encoding_; }

private:
    /// Resets the ICU converter when an earlier conversion may have left it inside a character.
    void ResetIfNeeded();

    EncodingId encoding_;
    TextLength unit_size_;
    TextLength units_per_char_;
    TextLength max_bytes_per_char_;
    UConverterPtr converter_;
    CriticalSection lock_;
    bool reset_needed_ = false;  // guarded by lock_
    IStringConverter& strings_;
};

}  // namespace Tavrin::Support
