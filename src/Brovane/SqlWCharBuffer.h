#pragma once

#include <cstddef>
#include <memory>

#include "Brovane/OdbcFunctions.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {

/// Wide ODBC text of one call: an argument converted into the driver-manager encoding, or an output
/// buffer that the driver fills. Conversions go through the Platform's WCharConverter.
class SqlWCharBuffer {
public:
    /// Which characters a wide argument may hold: any, or those of the basic plane only, for a driver
    /// that the driver manager reaches through its narrow functions with a conversion that drops
    /// surrogate pairs.
    enum class Reach { kAnyCharacter, kBasicPlane };

    /// An argument. A null string gives a null pointer and length 0; any other string a buffer of its
    /// converted length plus a zero code unit, its only one. Throws "BvnODBCStringInvalid" (state 63,
    /// component 200) for a text with a zero code unit, an unpaired surrogate or a character beyond the
    /// reach, and "BvnODBCStringTrunc" when the converter cannot fit the text.
    explicit SqlWCharBuffer(const Support::tavrin_wstring& text, Reach reach = Reach::kAnyCharacter);
    /// Throws "BvnODBCStringInvalid" unless a driver can be given the text: no zero code unit, no unpaired
    /// surrogate, and no character beyond the reach. The null string passes.
    static void RequirePassable(const Support::tavrin_wstring& text, Reach reach);

    /// An output buffer of capacity code units (at least one), zero-filled.
    explicit SqlWCharBuffer(std::size_t capacity);

    /// Null for a null argument.
    SQLWCHAR* Get() { return units_.get(); }
    /// The argument's length in code units, without the terminator.
    std::size_t GetLength() const { return length_; }
    /// The length for a call with a 16-bit length word; throws "BvnODBCStringTrunc" when it does not fit.
    SQLSMALLINT GetLength16() const;
    /// The length for a call with a 32-bit length word; throws "BvnODBCStringTrunc" when it does not fit.
    SQLINTEGER GetLength32() const;
    /// The buffer's size in code units, terminator included.
    std::size_t GetCapacity() const { return capacity_; }
    /// The size in bytes, for the calls that count output buffers in bytes.
    std::size_t GetCapacityInBytes() const { return capacity_ * sizeof(SQLWCHAR); }

    /// The text of the first units code units, never more than the capacity less its terminator whatever
    /// the driver reported; a negative count reads as 0.
    Support::tavrin_wstring ToWString(std::int64_t units) const;
    /// A count of code units that a driver reported, cut at the first zero code unit within it: some drivers
    /// (SQLite's) report a text's length in UTF-8 bytes while they fill the buffer with fewer wide units and
    /// end them with the terminator, which then is the right measure.
    std::int64_t ToTerminator(std::int64_t units) const;

private:
    std::unique_ptr<SQLWCHAR[]> units_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
};

}  // namespace Tavrin::Brovane
