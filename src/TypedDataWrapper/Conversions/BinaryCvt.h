#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

// Values as bytes: binary data copied or written as hexadecimal text, text read as hexadecimal
// digits, and fixed-size values taken as their stored bytes.

/// The bytes of a binary or character holder: an SQL value's length (its text without the
/// terminator its data length leaves out), a C buffer's total length bounded by its capacity.
std::span<const std::byte> HeldBytes(const SqlData& source);
std::span<const std::byte> HeldBytes(const SqlCData& source);

/// Writes bytes into a binary target. A C buffer takes what its capacity holds: fewer than all
/// give StrRightTrunc (ODBC's 01004) with the data length of all of them, and nothing is written
/// past the buffer. An SQL value is made as long as the bytes.
OwnedPtr<ConversionStatus> PutBytes(std::span<const std::byte> bytes, SqlCData& target);
OwnedPtr<ConversionStatus> PutBytes(std::span<const std::byte> bytes, SqlData& target);

/// Binary (or same-encoding character) data copied unchanged, all three directions.
class ByteCopyCvt final : public ThreeWayConverter<ByteCopyCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// Binary data as hexadecimal text, two upper-case digits per byte, in the target's encoding. A C
/// target takes the pairs of digits that fit with the terminator (StrRightTrunc when not all,
/// the data length that of the whole text); an SQL target is made long enough.
class BinaryToCharCvt final : public ThreeWayConverter<BinaryToCharCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// Character text into binary. Into an SQL binary value (SQL-to-SQL, C-to-SQL) the text is read as
/// hexadecimal digits, two per byte, either case; an odd number of digits or any other character
/// is InvalidCharValForCast and the target keeps what it held. Into an SQL_C_BINARY buffer
/// (SQL-to-C) the text's own bytes are copied (PutBytes).
class CharToBinaryCvt final : public ThreeWayConverter<CharToBinaryCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// Wide text sources, which the same class narrows first.
using WCharToBinaryCvt = CharToBinaryCvt;

/// A fixed-size value as its stored bytes into a binary target (a TIME as hour, minute, second and
/// fraction without the gap before the fraction: 10 bytes). A C buffer smaller than the value is
/// NumericValOutOfRange 2 and is not written; an SQL binary value is made as long as the value.
class ValueToBinaryCvt final : public ThreeWayConverter<ValueToBinaryCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// Binary bytes taken as the stored value of a fixed-size type (a TIME from its 10-byte form).
/// The byte count must be exactly the value's size, else NumericValOutOfRange 2 with the target's
/// data length set and its value unchanged; no field is checked.
class BinaryToValueCvt final : public ThreeWayConverter<BinaryToValueCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

}  // namespace Tavrin::TypedDataWrapper
