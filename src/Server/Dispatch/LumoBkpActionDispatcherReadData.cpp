// Read data: rows of a statement's current result, one large value behind a cellmark, or the output
// parameters of the last execution, as data responses that may span several reply messages.

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPReadData.h"
#include "Server/Dispatch/DataResponseWriter.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoBkpActionDispatcher.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/RequestScope.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/StatementDataReads.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Protocol::MessagesDispatchableContext;

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "LumoBkpActionDispatcher";

// Options of a read request.
constexpr std::uint8_t kOptionChunkCount = 1;
constexpr std::uint8_t kOptionCellmark = 3;
constexpr std::uint8_t kOptionOffset = 4;
constexpr std::uint8_t kOptionMaximum = 5;

std::uint64_t RequireOption(const Protocol::OptionMap& options, std::uint8_t key, const char* missing_key) {
    const auto found = options.find(key);
    if (found == options.end()) {
        throw ServerException(missing_key);
    }
    return found->second;
}

// An offset or maximum is a signed 64-bit number: above the largest signed 32-bit value it is that value,
// anything else is taken as its low 32 bits.
std::uint32_t ClampedOption(std::uint64_t value) {
    const auto number = static_cast<std::int64_t>(value);
    if (number > std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    }
    return static_cast<std::uint32_t>(value);
}

Protocol::BKPDone* CurrentDone(MessagesDispatchableContext& context) {
    Protocol::BKPMessage* reply = context.GetCurrentMessage();
    return reply == nullptr ? nullptr : dynamic_cast<Protocol::BKPDone*>(reply->GetLastPayload());
}

}  // namespace

/// Hands a read's data responses to the reply and cuts a new reply at each chunk break.
class LumoBkpActionDispatcher::ReplySink final : public IDataResponseSink {
public:
    ReplySink(LumoBkpActionDispatcher& dispatcher, MessagesDispatchableContext& context)
        : dispatcher_(dispatcher), context_(context) {}
    void AddDataResponse(std::unique_ptr<Protocol::RKPData> response) override {
        AddResponse(context_, std::move(response));
    }
    void StartNextReply() override {
        dispatcher_.SetupNewBKPDoneMessage(context_);
        ++replies_started_;
    }
    /// Whether a chunk break sent the reply the read began in.
    bool LeftFirstReply() const { return replies_started_ != 0; }

private:
    LumoBkpActionDispatcher& dispatcher_;
    MessagesDispatchableContext& context_;
    std::uint32_t replies_started_ = 0;
};

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPReadData& request, MessagesDispatchableContext& context) {
    LogDispatch("RKPReadData");
    // What this read has answered in the current reply, so that a failure takes back only that: the
    // responses of earlier requests of the action stay.
    const Protocol::BKPDone* first_done = CurrentDone(context);
    const std::size_t answered_before = first_done == nullptr ? 0 : first_done->GetResponseCount();
    ReplySink sink(*this, context);
    // Chunks already sent stay sent; what this read put into the current reply is taken back, and the
    // answers of earlier requests stay where they are, counted once.
    const auto take_back = [&] {
        if (Protocol::BKPDone* done = CurrentDone(context)) {
            Protocol::BKPDone::ResponseList taken;
            done->TakeResponses(taken, sink.LeftFirstReply() ? 0 : answered_before);
        }
    };
    // No manager until the statement is found: the statement's is the request's.
    RequestScope scope(nullptr, &request);
    return Serve(
        "RKPReadData", kUnknownReadError, context, scope,
        [&](RequestScope& in) -> std::unique_ptr<Protocol::IResponse> {
            in.Use(FindStatement(request.GetHandle(), context));
            LumoContextStatement& statement = in.Statement();
            DiagnosticsManager& diagnostics = *in.Diagnostics();
            Protocol::AbstractBufferDescriptorManager* pool =
                Protocol::AbstractBufferDescriptorManager::GetInstance();
            if (pool == nullptr) {
                throw ServerException(kIllegalArgument);
            }
            const Protocol::OptionMap& options = request.GetOptions();
            switch (request.GetReadType()) {
                case Protocol::kReadOutputParameters: {
                    if (statement.GetOutputParamDataCache() == nullptr ||
                        statement.GetParamSetStatusCache() == nullptr) {
                        throw ServerException(kOutputParameterCacheNotFound);
                    }
                    DispatchReadParameterData(sink, *pool, diagnostics, *statement.GetParamSetStatusCache(),
                                              *statement.GetOutputParamDataCache());
                    break;
                }
                case Protocol::kReadRows: {
                    const auto chunks = static_cast<std::uint32_t>(
                        RequireOption(options, kOptionChunkCount, kInvalidRowCount));
                    DispatchReadColumnData(sink, *pool, statement, diagnostics, chunks);
                    break;
                }
                case Protocol::kReadCellmark: {
                    const auto handle = static_cast<std::uint32_t>(
                        RequireOption(options, kOptionCellmark, kInvalidCellmarkHandle));
                    const std::uint32_t offset =
                        ClampedOption(RequireOption(options, kOptionOffset, kInvalidOffset));
                    const std::uint32_t maximum =
                        ClampedOption(RequireOption(options, kOptionMaximum, kInvalidMaxSize));
                    DispatchReadLargeColumnData(sink, *pool, statement, diagnostics, handle, offset, maximum);
                    break;
                }
                default:
                    throw ServerException(kUnsupportedReadType);
            }
            in.SetAnswered();
            return nullptr;
        },
        take_back);
}

void LumoBkpActionDispatcher::DispatchReadParameterData(ReplySink& sink,
                                                        Protocol::AbstractBufferDescriptorManager& pool,
                                                        DiagnosticsManager& diagnostics,
                                                        ParameterSetStatusCache& statuses,
                                                        OutputParameterDataCache& outputs) {
    LogEntry(kClass, "DispatchReadParameterData");
    DataResponseWriter writer(sink, pool, max_data_chunk_size_, SupportsTimeFraction());
    ReadParameterData(writer, diagnostics, statuses, outputs);
}

void LumoBkpActionDispatcher::DispatchReadColumnData(ReplySink& sink,
                                                     Protocol::AbstractBufferDescriptorManager& pool,
                                                     LumoContextStatement& statement,
                                                     DiagnosticsManager& diagnostics,
                                                     std::uint32_t chunk_count) {
    LogEntry(kClass, "DispatchReadColumnData");
    DataResponseWriter writer(sink, pool, max_data_chunk_size_, SupportsTimeFraction());
    ReadColumnData(statement, writer, diagnostics, chunk_count, cached_cellmark_limit_, max_data_chunk_size_);
}

void LumoBkpActionDispatcher::DispatchReadLargeColumnData(ReplySink& sink,
                                                          Protocol::AbstractBufferDescriptorManager& pool,
                                                          LumoContextStatement& statement,
                                                          DiagnosticsManager& diagnostics,
                                                          std::uint32_t cellmark_handle, std::uint32_t offset,
                                                          std::uint32_t maximum) {
    LogEntry(kClass, "DispatchReadLargeColumnData");
    DataResponseWriter writer(sink, pool, max_data_chunk_size_, SupportsTimeFraction());
    ReadLargeColumnData(statement, writer, diagnostics, cellmark_handle, offset, maximum);
}

}  // namespace Tavrin::Server
