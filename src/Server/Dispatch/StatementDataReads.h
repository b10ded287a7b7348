#pragma once

// The three reads of a statement's data, each laid into data responses by a DataResponseWriter: rows of
// the current result, one large value behind a cellmark, and the output parameters of the last
// execution. Each ends its last response with status 10 (more may follow) or 11 (nothing more).

#include <cstdint>

namespace Tavrin::TypedDataWrapper {
class SqlTypeMetadata;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Server {

class DataResponseWriter;
class DiagnosticsManager;
class LumoContextStatement;
class OutputParameterDataCache;
class ParameterSetStatusCache;
struct CellKind;

/// The most bytes of a large value one read delivers, whatever maximum the client asks for: a value whose
/// cellmark cannot tell its length is held in memory while it is sent. A read that stops here answers
/// status 10, and the client reads on from where it stopped.
inline constexpr std::uint32_t kMaxLargeValueRead = 16777216;
/// A longer read of text or binary bytes behind a cellmark that knows its length is read and sent this
/// many bytes at a time.
inline constexpr std::uint32_t kLargeValueSlice = 65536;

/// How a value of the type travels in a data response.
CellKind CellKindOf(const TypedDataWrapper::SqlTypeMetadata& metadata);

/// Rows of the statement's current result, one value buffer per column from its column cache, until the
/// writer has made chunk_count chunk breaks, the bytes kept behind new cellmarks reach
/// cached_cellmark_limit (0: no limit), or the result ends. A value that does not fit one chunk goes behind
/// a cellmark: the result's own, or one the statement keeps in its spill files. A cell that cannot be read
/// gets status 2 and the read goes on. Throws ServerException "LumoResultSetNotFound" without a current
/// result and "NoColumnsInResult" without columns, and what moving the cursor throws; a move that fails
/// after rows of this read ends the read with them (status 10), and the next read throws its failure.
void ReadColumnData(LumoContextStatement& statement, DataResponseWriter& writer,
                    DiagnosticsManager& diagnostics, std::uint32_t chunk_count,
                    std::uint32_t cached_cellmark_limit, std::uint32_t max_chunk_size);

/// At most maximum bytes (and at most kMaxLargeValueRead) of the large value behind the cellmark, from the
/// offset on, in pieces across chunk breaks. Reading a cellmark releases the cellmarks of earlier rows.
/// Throws ServerException "LumoResultSetNotFound", "InvalidHandle" for a cellmark that is not filed and
/// "NoColumnsInResult". A value that cannot be read gets status 2 and no end status.
void ReadLargeColumnData(LumoContextStatement& statement, DataResponseWriter& writer,
                         DiagnosticsManager& diagnostics, std::uint32_t handle, std::uint32_t offset,
                         std::uint32_t maximum);

/// The output parameters of the sets whose status is 0, 1 or 3, set after set in ascending parameter
/// number; the sets of other statuses send nothing.
void ReadParameterData(DataResponseWriter& writer, DiagnosticsManager& diagnostics,
                       ParameterSetStatusCache& statuses, OutputParameterDataCache& outputs);

}  // namespace Tavrin::Server
