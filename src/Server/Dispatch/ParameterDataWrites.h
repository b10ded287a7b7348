#pragma once

// The work of a write request of parameter values on a statement context, apart from the request framing:
// values kept for the next execution, values pushed at once to the query executor (data at execution) and
// the parameter-set count of the next execution.

#include <cstdint>

#include "Protocol/RecordTypes.h"

namespace Tavrin::Protocol {
class RKPWriteData;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class LumoContextStatement;

/// Keeps the request's values in the statement's input parameter data cache, made with the logger when the
/// statement has none. Throws ServerException "InvalidParameterManager" for a statement that was not
/// prepared, and what InputParameterDataCache::AddData throws; a request that fails keeps nothing.
void KeepInputParameterData(LumoContextStatement& statement, const Protocol::RKPWriteData& request,
                            Support::ILogger& logger);

/// Pushes the values that the triples describe in the block to the statement's query executor, one
/// parameter value or piece at a time, once every triple and value has been read and checked
/// (ParameterDataCheck): a request that fails while reading pushes nothing. What the pushed values cost is
/// checked against the parameter-byte bounds before any value is made, and values are made one at a time.
/// Throws ServerException "InvalidQueryExecutor", "InvalidParameterManager", "ParameterDataTooLarge" (before
/// anything is read), what the check throws, "InvalidDataStatus" for status
/// 7, a default (8: nothing to push) or an unknown status, "DataTypeCannotBeSplit", "ParameterDataInvalid" for a set above 65535 or bytes
/// that no triple describes, what the value's parser throws, and what the executor throws.
void DispatchWriteInputParameterData(LumoContextStatement& statement, const Protocol::UInt32List& triples,
                                     const Protocol::WireBlock& block, Support::ILogger& logger);

/// The parameter-set count that the block begins with. Throws what the codec throws for a block shorter
/// than four bytes.
std::uint32_t ReadParameterSetCount(const Protocol::WireBlock& block);

}  // namespace Tavrin::Server
