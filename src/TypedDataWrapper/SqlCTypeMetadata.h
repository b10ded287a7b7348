#pragma once

#include <cstdint>

#include "TypedDataWrapper/TypeMetadata.h"

namespace Tavrin::TypedDataWrapper {

/// The description of an ODBC C type: the C side of every conversion. Filled from a C type code
/// by the SqlCTypeMetadataInitializer when its SqlCData is built.
class SqlCTypeMetadata : public TypeMetadata {
public:
    SqlCTypeMetadata() = default;
    SqlCTypeMetadata(const SqlCTypeMetadata&) = default;
    SqlCTypeMetadata& operator=(const SqlCTypeMetadata&) = default;
    ~SqlCTypeMetadata() override = default;

    /// For SQL_C_NUMERIC a negative precision throws BadPrecisionException "PrecLessThanZero".
    void Validate() const override;

    /// The byte size of the fixed C structure or scalar; meaningful when fixed-length.
    std::uint32_t GetCSize() const { return c_size_; }
    void SetCSize(std::uint32_t size) { c_size_ = size; }
    /// Declared length of character and binary values, digits of numeric values, leading
    /// precision of intervals.
    std::uint32_t GetLength() const { return length_; }
    void SetLength(std::uint32_t length) { length_ = length; }
    /// The ODBC C type code as given (SQL_C_TINYINT stays -6 although its id is that of UTINYINT).
    std::int16_t GetCType() const { return c_type_; }
    void SetCType(std::int16_t code) { c_type_ = code; }
    std::int16_t GetPrecision() const { return precision_; }
    void SetPrecision(std::int16_t precision) { precision_ = precision; }
    std::int16_t GetScale() const { return scale_; }
    void SetScale(std::int16_t scale) { scale_ = scale; }
    /// True when the value occupies exactly the C size bytes.
    bool IsFixedLength() const { return fixed_length_; }
    void SetFixedLength(bool fixed) { fixed_length_ = fixed; }
    /// The C type classifier's IsMarkedCType of the code.
    bool GetClassifierFlag() const { return classifier_flag_; }
    void SetClassifierFlag(bool flag) { classifier_flag_ = flag; }

    /// The bytes a buffer of this type holds: the C size when fixed-length, else the octet length
    /// (the caller's buffer length; a negative one counts as 0).
    std::uint32_t GetCapacity() const;

private:
    std::uint32_t c_size_ = 0;
    std::uint32_t length_ = 0;
    std::int16_t c_type_ = 0;
    std::int16_t precision_ = 0;
    std::int16_t scale_ = 0;
    bool fixed_length_ = false;
    bool classifier_flag_ = false;
};

}  // namespace Tavrin::TypedDataWrapper
