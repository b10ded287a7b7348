#pragma once

#include <cstdint>
#include <optional>

namespace Tavrin::Brovane {

// What every driver's reading of a statement text answers, and the keys of its refusals. The readings
// (PlainTextReading.h, PsqlodbcTextReading.h, SqliteOdbcTextReading.h) share these; DriverTextReading.h
// picks one of them per driver.

/// A bound that a text goes past: the message key names what was counted; the count and the bound.
struct TextRefusal {
    const char* key = nullptr;
    std::uint64_t count = 0;
    std::uint64_t bound = 0;
};

/// What the server needs of a text before any driver call takes it.
struct DriverTextReading {
    /// More than one statement (see HoldsSeveralStatements).
    bool several = false;
    /// Parameter markers as the driver counts them.
    std::uint64_t markers = 0;
    /// The first bound the text goes past; empty when the driver can be given the text.
    std::optional<TextRefusal> refusal;
};

// Message keys of the refusals (messages/en-US/BvnMessages.xml).
inline constexpr const char* kBvnTooManyParamMarkers = "BvnTooManyParamMarkers";
inline constexpr const char* kBvnEscapesTooDeep = "BvnEscapesTooDeep";
inline constexpr const char* kBvnNestedEscapesTooLong = "BvnNestedEscapesTooLong";
inline constexpr const char* kBvnUnpairedBracesTooCostly = "BvnUnpairedBracesTooCostly";
inline constexpr const char* kBvnEscapeArgumentsTooMany = "BvnEscapeArgumentsTooMany";
inline constexpr const char* kBvnEscapeLiteralTooLong = "BvnEscapeLiteralTooLong";
inline constexpr const char* kBvnEscapeScanTooCostly = "BvnEscapeScanTooCostly";
inline constexpr const char* kBvnEscapeArgumentsUnwritten = "BvnEscapeArgumentsUnwritten";
inline constexpr const char* kBvnNamedParameters = "BvnNamedParameters";
inline constexpr const char* kBvnParameterNamesTooCostly = "BvnParameterNamesTooCostly";
inline constexpr const char* kBvnTextTooLongForDriver = "BvnTextTooLongForDriver";
inline constexpr const char* kBvnInsertedTableNameTooLong = "BvnInsertedTableNameTooLong";

}  // namespace Tavrin::Brovane
