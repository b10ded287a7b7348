#pragma once

// The work of the prepare, execute and cursor requests on a statement context, apart from the request
// framing: the dispatcher looks the statement up, chooses the diagnostics manager and builds the response
// around these steps.

#include <cstdint>
#include <memory>
#include <vector>

#include "Protocol/RecordTypes.h"
#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {
class IResult;
}  // namespace Tavrin::Lumo

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class DiagnosticsManager;
class LumoContextStatement;

/// The most parameter sets an execution without input parameters may announce. With input parameters the
/// count is bounded by the values the client sent: every set needs one for each input parameter.
inline constexpr std::uint32_t kMaxParameterSetsWithoutInput = 65536;

/// Cursor options and actions of a cursor request.
inline constexpr std::uint8_t kCursorOptionAction = 1;
inline constexpr std::uint8_t kCursorOptionDirection = 2;
inline constexpr std::uint8_t kCursorOptionCount = 3;
inline constexpr std::uint32_t kCursorClose = 1;
inline constexpr std::uint32_t kCursorMove = 2;
inline constexpr std::uint32_t kCursorText = 3;

/// What a catalog query asks for, read from its restriction map and list.
struct CatalogQuery {
    /// Above 14 (and so refused by the data store) when the map does not name one.
    std::uint32_t table_id = 0xFFFFFFFF;
    std::vector<Support::Variant> restrictions;
    Support::tavrin_wstring text_a;
    Support::tavrin_wstring text_b;
    bool flag = false;
};

/// Makes the statement's data engine and prepares the text with it (translated by the connection first
/// when driver property 10 is 1), then lets the new executor describe its parameters into a new parameter
/// manager. Throws ServerException "LumoDataEngineCreationFailed" and "LumoQueryEngineCreationFailed", and
/// what the data store throws.
void PrepareStatement(LumoContextStatement& statement, const Support::tavrin_wstring& text);

/// Reads a catalog query: key 1 the table id, 2 and 3 the texts, 4 the flag (1 is true); every other key
/// posts "RequestMapKeyNotRecognized" to diagnostics without failing. The list's texts become the
/// restriction values: 16-bit numbers for type information (table 13), texts otherwise. A text that is not
/// a number where one is read throws what the number conversion throws.
CatalogQuery ParseMetadataMap(DiagnosticsManager& diagnostics, const Protocol::MetadataMap& map,
                              const Protocol::StringList& list);

/// Executes the prepared statement over its parameter sets and returns the status byte of each set (0 to 3
/// as recorded, 4 for anything else). The statement keeps the new status cache and output cache; its input
/// cache is emptied at the end whatever the outcome. Throws ServerException "StatementNotPrepared",
/// "ParameterDataInvalid" for more parameter sets than the client sent values for (or more than
/// kMaxParameterSetsWithoutInput without input parameters), "LumoResultSetNotFound", and what the data
/// store throws.
Protocol::ByteList ExecuteStatement(LumoContextStatement& statement, Support::ILogger* logger);

/// Moves the cursor as a move request's options say: direction 1 forward, 2 backward, by the count's
/// magnitude, one row at a time, stopping at the result's end with the warning "CursorAfterResultSet".
/// Throws ServerException "LumoResultSetNotFound" without a result, "UnsupportedCursorAction" for a missing
/// option or another direction, "ClientNativeIntValueOutOfRange" for a count outside 32 bits.
void MoveCursor(Lumo::IResult* result, const Protocol::OptionMap& options, DiagnosticsManager& diagnostics);

}  // namespace Tavrin::Server
