#pragma once

#include <cstdint>

#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/TDWType.h"

namespace Tavrin::TypedDataWrapper {

/// The classification of a type as its description carries it; all false until defaults apply.
struct TypeClassFlags {
    bool approximate_numeric = false;
    bool binary = false;
    bool character = false;  // narrow character
    bool datetime = false;
    bool exact_numeric = false;
    bool integer = false;
    bool interval = false;
    bool is_long = false;  // the three LONG types
    bool time_bearing = false;
    bool wide_character = false;

    bool operator==(const TypeClassFlags&) const = default;
};

/// The part that SQL and C type descriptions share: the type id, radix, octet length, text
/// encoding and class flags.
class TypeMetadata {
public:
    virtual ~TypeMetadata() = default;

    /// Throws the metadata exceptions when the description is not usable.
    virtual void Validate() const = 0;

    TDWType GetTDWType() const { return tdw_type_; }
    void SetTDWType(TDWType type) { tdw_type_ = type; }
    /// 10 for exact numeric types, 2 for approximate ones, 0 otherwise.
    std::int32_t GetRadix() const { return radix_; }
    void SetRadix(std::int32_t radix) { radix_ = radix; }
    /// Bytes of the value's canonical form; for a C buffer, the caller's buffer length.
    std::int32_t GetOctetLength() const { return octet_length_; }
    void SetOctetLength(std::int32_t length) { octet_length_ = length; }
    /// -1 until defaults apply.
    Support::EncodingId GetEncoding() const { return encoding_; }
    void SetEncoding(Support::EncodingId encoding) { encoding_ = encoding; }

    const TypeClassFlags& GetClassFlags() const { return flags_; }
    void SetClassFlags(const TypeClassFlags& flags) { flags_ = flags; }
    bool IsApproximateNumeric() const { return flags_.approximate_numeric; }
    bool IsBinary() const { return flags_.binary; }
    bool IsCharacter() const { return flags_.character; }
    bool IsDatetime() const { return flags_.datetime; }
    bool IsExactNumeric() const { return flags_.exact_numeric; }
    bool IsInteger() const { return flags_.integer; }
    bool IsInterval() const { return flags_.interval; }
    bool IsLong() const { return flags_.is_long; }
    bool IsTimeBearing() const { return flags_.time_bearing; }
    bool IsWideCharacter() const { return flags_.wide_character; }

protected:
    TypeMetadata() = default;
    TypeMetadata(const TypeMetadata&) = default;
    TypeMetadata& operator=(const TypeMetadata&) = default;

private:
    TDWType tdw_type_ = 0;
    std::int32_t radix_ = 0;
    std::int32_t octet_length_ = 0;
    Support::EncodingId encoding_ = -1;
    TypeClassFlags flags_;
};

}  // namespace Tavrin::TypedDataWrapper
