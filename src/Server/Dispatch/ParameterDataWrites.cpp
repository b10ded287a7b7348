#include "Server/Dispatch/ParameterDataWrites.h"

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "Lumo/IQueryExecutor.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPWriteData.h"
#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/InputParameterDataCache.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ParameterBlockReader.h"
#include "Server/Dispatch/ParameterDataCheck.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/TraceEntry.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Server {
namespace {

constexpr const char* kClass = "LumoBkpActionDispatcher";

ParameterManager& RequireParameters(LumoContextStatement& statement) {
    ParameterManager* parameters = statement.GetParameterManager();
    if (parameters == nullptr) {
        throw ServerException(kInvalidParameterManager);
    }
    return *parameters;
}

InputParameterDataCache& CacheOf(LumoContextStatement& statement, Support::ILogger& logger) {
    if (statement.GetInputParamDataCache() == nullptr) {
        statement.SetInputParamDataCache(
            std::make_unique<InputParameterDataCache>(&logger, statement.GetConnectionContext().GetTally()));
    }
    return *statement.GetInputParamDataCache();
}

/// One value or piece read from the block, ready to be pushed.
struct PushedValue {
    std::uint16_t set = 0;
    std::unique_ptr<DataParameterSource> source;
};

}  // namespace

void KeepInputParameterData(LumoContextStatement& statement, const Protocol::RKPWriteData& request,
                            Support::ILogger& logger) {
    ParameterManager& parameters = RequireParameters(statement);
    CacheOf(statement, logger).AddData(request, parameters, statement.GetParameterSetCount());
}

void DispatchWriteInputParameterData(LumoContextStatement& statement, const Protocol::UInt32List& triples,
                                     const Protocol::WireBlock& block, Support::ILogger& logger) {
    TraceEntry(&logger, kClass, "DispatchWriteInputParameterData");
    Lumo::IQueryExecutor* executor = statement.GetQueryExecutor();
    if (executor == nullptr) {
        throw ServerException(kInvalidQueryExecutor);
    }
    ParameterManager& parameters = RequireParameters(statement);
    ParameterDataCheck::RequireWholeTriples(triples.size());
    InputParameterDataCache& cache = CacheOf(statement, logger);
    ParameterDataCheck check(parameters, statement.GetParameterSetCount(), cache.GetPushedOpenValue());
    const Protocol::PrimitiveCodec codec;
    ParameterBlockReader reader(block);
    auto values = [&reader]() -> Protocol::BufferDescriptorReader& { return reader.Values(); };

    // Everything is read and checked first; each value holds only bytes that arrived with the request.
    std::vector<PushedValue> pushed;
    pushed.reserve(triples.size() / 3);
    for (std::size_t at = 0; at < triples.size(); at += 3) {
        const std::uint32_t set = triples[at];
        const std::uint32_t number = triples[at + 1];
        const std::uint32_t status = triples[at + 2];
        check.Target(set, number, status);
        // The executor counts pushed sets in 16 bits.
        if (set > std::numeric_limits<std::uint16_t>::max()) {
            throw ServerException(kParameterDataInvalid);
        }
        PushedValue value{static_cast<std::uint16_t>(set),
                          parameters.CreateDataSource(static_cast<std::uint16_t>(number))};
        DataParameterSource& source = *value.source;
        TraceEntry(&logger, kClass, "PopulateParameterDataSource");
        switch (status) {
            case kDataStatusValue:
                InputParameterDataCache::ReadWholeValue(values(), codec, source.CreateSqlData());
                break;
            case kDataStatusFirstPiece: {
                TypedDataWrapper::SqlData& data = source.CreateSqlData();
                if (!ParameterDataCheck::TakesPieces(data)) {
                    throw ServerException(kDataTypeCannotBeSplit);
                }
                std::uint32_t total = 0;
                codec.ReadUInt32(values(), total);
                InputParameterDataCache::ReadWholeValue(values(), codec, data);
                check.FirstPiece(data, set, number, total, data.GetLength());
                break;
            }
            case kDataStatusFurtherPiece: {
                TypedDataWrapper::SqlData& data = source.CreateSqlData();
                InputParameterDataCache::ReadWholeValue(values(), codec, data);
                check.FurtherPiece(data.GetLength());
                break;
            }
            case kDataStatusNull:
                source.CreateSqlData().SetNull(true);
                break;
            default:
                // Status 7 announces a value pushed later; pushing it now makes no sense. A default (8) has
                // no bytes to send at execution: it is written for the next execution instead. Either is
                // refused here, before any value of the request is pushed.
                throw ServerException(kInvalidDataStatus);
        }
        pushed.push_back(std::move(value));
    }
    reader.RequireAllRead();
    // Held by the driver until the execution ends.
    cache.CountPushed(block.length, triples);
    for (PushedValue& value : pushed) {
        executor->PushParamData(value.set, *value.source);
        value.source->ReleaseData();
    }
    cache.SetPushedOpenValue(check.Open());
}

std::uint32_t ReadParameterSetCount(const Protocol::WireBlock& block) {
    ParameterBlockReader reader(block);
    std::uint32_t count = 0;
    Protocol::PrimitiveCodec().ReadUInt32(reader.Values(), count);
    return count;
}

}  // namespace Tavrin::Server
