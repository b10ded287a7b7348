#include "Server/Dispatch/ParameterDataWrites.h"

#include <limits>
#include <memory>
#include <utility>

#include "Lumo/IQueryExecutor.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPWriteData.h"
#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/InputParameterDataCache.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ParameterBlockReader.h"
#include "Server/Dispatch/ParameterBytes.h"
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

// Reads the value or piece that a triple of the status describes into a new value of the source; with a
// check, checks it against the triples before it. A first piece's total is left out of the value.
void ReadPushed(std::uint32_t status, DataParameterSource& source, ParameterBlockReader& reader,
                ParameterDataCheck* check, std::uint32_t set, std::uint32_t number) {
    const Protocol::PrimitiveCodec codec;
    // Only a value with bytes needs the block: NULLs may come without one.
    auto values = [&reader]() -> Protocol::BufferDescriptorReader& { return reader.Values(); };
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
            if (check != nullptr) {
                check->FirstPiece(data, set, number, total, data.GetLength());
            }
            break;
        }
        case kDataStatusFurtherPiece: {
            TypedDataWrapper::SqlData& data = source.CreateSqlData();
            InputParameterDataCache::ReadWholeValue(values(), codec, data);
            if (check != nullptr) {
                check->FurtherPiece(data.GetLength());
            }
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
}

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
    // Held by the driver until the execution ends: the room is taken before anything is made.
    ParameterBytes reserved = cache.ReservePushed(block.length, triples);

    // Everything is read and checked first, one value at a time, each made from bytes that arrived with
    // the request and dropped once checked: a request that fails pushes nothing, and one of many small
    // pieces holds no more than one of them at once.
    {
        ParameterBlockReader reader(block);
        for (std::size_t at = 0; at < triples.size(); at += 3) {
            const std::uint32_t set = triples[at];
            const std::uint32_t number = triples[at + 1];
            const std::uint32_t status = triples[at + 2];
            check.Target(set, number, status);
            // The executor counts pushed sets in 16 bits.
            if (set > std::numeric_limits<std::uint16_t>::max()) {
                throw ServerException(kParameterDataInvalid);
            }
            TraceEntry(&logger, kClass, "PopulateParameterDataSource");
            const std::unique_ptr<DataParameterSource> source =
                parameters.CreateDataSource(static_cast<std::uint16_t>(number));
            ReadPushed(status, *source, reader, &check, set, number);
        }
        reader.RequireAllRead();
    }
    cache.CountPushed(std::move(reserved), triples);
    // Then each is read again and pushed on its own.
    ParameterBlockReader reader(block);
    for (std::size_t at = 0; at < triples.size(); at += 3) {
        const auto set = static_cast<std::uint16_t>(triples[at]);
        const auto number = static_cast<std::uint16_t>(triples[at + 1]);
        const std::unique_ptr<DataParameterSource> source = parameters.CreateDataSource(number);
        ReadPushed(triples[at + 2], *source, reader, nullptr, set, number);
        executor->PushParamData(set, *source);
        source->ReleaseData();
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
