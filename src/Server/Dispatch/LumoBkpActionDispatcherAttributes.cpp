// Get and set attributes: the properties of a client's connection or statement, passed by their wire keys.
// A get writes the values into data responses of at most the maximum chunk size each, one reply message
// per chunk; a set reads one value per key from the request's value block and answers a status per key.

#include <cstdint>
#include <memory>
#include <utility>

#include "Lumo/IConnection.h"
#include "Lumo/IStatement.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/AttributeValueCodec.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPApplied.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPSetAttr.h"
#include "Server/Dispatch/ConnectionDiagnostics.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoBkpActionDispatcher.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/RequestScope.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/WorkspaceResponseMessage.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Protocol::MessagesDispatchableContext;

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "LumoBkpActionDispatcher";

// Statuses of the values of a get.
constexpr std::uint8_t kAttributeWritten = 1;
constexpr std::uint8_t kAttributeNotWritten = 2;
constexpr std::uint8_t kAttributeKeyEnd = 11;
constexpr std::uint8_t kAttributeChunkFull = 12;

constexpr std::uint32_t kWordSize = 4;

// The connection property the server's transaction flag depends on.
constexpr std::uint32_t kAutoCommitKey = 19;

// Wire keys are unsigned; the data store's are signed. A key above the signed range stays unknown there.
std::int32_t StoreKey(std::uint32_t key) { return static_cast<std::int32_t>(key); }

// Every property of the connection or statement that listed lets through, with its value; a value that
// cannot be read is listed without one, and the client is told it is missing.
template <typename DataStore, typename Listed>
LumoContextConnection::PropertyListing ListProperties(const DataStore& data_store, Listed&& listed) {
    Support::AttributeDataMap properties;
    data_store.CloneProperties(properties);
    LumoContextConnection::PropertyListing listing;
    listing.reserve(properties.size());
    for (const auto& entry : properties) {
        const auto key = static_cast<std::uint32_t>(entry.first);
        if (!listed(key)) {
            continue;
        }
        Support::SharedAttributeData value;
        try {
            value = data_store.GetProperty(entry.first);
        } catch (...) {
            Support::ThrowIfInterrupt();
        }
        listing.push_back({key, std::move(value)});
    }
    return listing;
}

}  // namespace

/// The data responses of one get: values written into pool blocks within the chunk budget, with a chunk
/// break that sends the reply built so far whenever the next value does not fit the rest of the chunk.
class LumoBkpActionDispatcher::AttributeChunks {
public:
    AttributeChunks(LumoBkpActionDispatcher& dispatcher, MessagesDispatchableContext& context,
                    ConnectionDiagnostics& diagnostics)
        : dispatcher_(dispatcher),
          context_(context),
          diagnostics_(diagnostics),
          maximum_(dispatcher.GetMaxDataChunkSize()) {
        StartChunk();
    }

    /// Writes one value (its key first when with_key), narrowed to the client's version. A value larger
    /// than a whole chunk gets status 2 and no bytes. Throws what the narrowing and the codec throw.
    void WriteAttributeToBuffer(std::int32_t handle_type, std::uint32_t key,
                                const Support::SharedAttributeData& value, bool with_key) {
        if (value == nullptr) {
            statuses_.push_back(kAttributeNotWritten);
            return;
        }
        bool narrowed = false;
        const Support::SharedAttributeData sent =
            dispatcher_.NarrowAttributeValue(handle_type, key, value, narrowed);
        const std::uint64_t head = with_key ? 2 * kWordSize : kWordSize;
        const std::uint64_t size = head + Protocol::AttributeValueCodec::GetLength(*sent, codec_);
        if (size > maximum_) {
            statuses_.push_back(kAttributeNotWritten);
            return;
        }
        if (size > budget_) {
            statuses_.push_back(kAttributeChunkFull);
            Finish();
            StartChunk();
            dispatcher_.SetupNewBKPDoneMessage(context_);
        }
        std::uint64_t written = 0;
        if (with_key) {
            written += codec_.WriteUInt32(*writer_, key);
        }
        written += Protocol::AttributeValueCodec::SerializeWithType(*sent, *writer_, codec_);
        if (written != size) {
            throw ServerException(kServerOutOfMemError);
        }
        budget_ -= static_cast<std::uint32_t>(written);
        statuses_.push_back(kAttributeWritten);
    }
    void Push(std::uint8_t status) { statuses_.push_back(status); }
    /// The data response of the chunk written so far, with the warnings taken out of the manager; it goes
    /// into the current reply.
    void Finish() { AddResponse(context_, Take()); }
    /// As Finish, but handed to the caller: the last response of the get.
    std::unique_ptr<Protocol::RKPData> Take() {
        const std::uint32_t length = writer_->GetStreamPosition();
        return std::make_unique<Protocol::RKPData>(
            diagnostics_.TakeWarnings(), std::move(statuses_),
            Protocol::WireBlock{Protocol::BufferPosition(chain_, 0), length});
    }

private:
    void StartChunk() {
        Protocol::AbstractBufferDescriptorManager* pool =
            Protocol::AbstractBufferDescriptorManager::GetInstance();
        Protocol::BufferDescriptorPtr block;
        if (pool != nullptr) {
            pool->GetBuffer(block);
        }
        if (!block) {
            throw ServerException(kServerOutOfMemError);
        }
        statuses_.clear();
        writer_ = std::make_unique<Protocol::BufferDescriptorWriter>(block);
        chain_ = std::move(block);
        budget_ = maximum_;
    }

    LumoBkpActionDispatcher& dispatcher_;
    MessagesDispatchableContext& context_;
    ConnectionDiagnostics& diagnostics_;
    const std::uint32_t maximum_;
    // Values travel in UTF-16 whatever the client's handshake chose for its requests.
    const Protocol::PrimitiveCodec codec_;
    std::uint32_t budget_ = 0;
    Protocol::ByteList statuses_;
    Protocol::BufferDescriptorPtr chain_;
    std::unique_ptr<Protocol::BufferDescriptorWriter> writer_;
};

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPGetAttr& request, MessagesDispatchableContext& context) {
    // Handle 0 stands only for a statement created earlier in the action; without one the action cannot
    // go on in step, and its own error handling answers this and every later request.
    std::uint32_t handle = request.GetHandle();
    if (handle == 0) {
        if (request.GetHandleType() == Protocol::kHandleTypeStatement) {
            handle = ResolveHandle(0, Protocol::kHandleTypeStatement, context);
        }
        if (handle == 0) {
            throw ServerException(kInvalidHandle);
        }
    }
    return ServeStatementRequest(
        "RKPGetAttr", kUnknownPreparationError, request, context,
        [&](RequestScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            if (request.GetAttributeKeys().size() > kMaxAttributeKeys) {
                throw ServerException(kTooManyAttributeKeys);
            }
            DiagnosticsManager& diagnostics = *scope.Diagnostics();
            const ClientId client = WorkspaceResponseMessage::WorkspaceOf(context).GetClientId();
            std::shared_ptr<LumoContextConnection> connection;
            std::shared_ptr<LumoContextStatement> statement;
            switch (request.GetHandleType()) {
                case Protocol::kHandleTypeConnection:
                    connection = handle_registry_.GetConnection(handle, client);
                    if (connection == nullptr) {
                        throw ServerException(kInvalidHandle);
                    }
                    request.SetConnectionHandle(handle);
                    break;
                case Protocol::kHandleTypeStatement:
                    statement = handle_registry_.GetStatement(handle, client);
                    if (statement == nullptr) {
                        throw ServerException(kInvalidHandle);
                    }
                    break;
                default:
                    throw ServerException(kInvalidHandleType);
            }
            ConnectionDiagnostics request_diagnostics(
                diagnostics, connection != nullptr ? &connection->GetDiagnosticsManager() : nullptr, logger_);
            AttributeChunks chunks(*this, context, request_diagnostics);
            // The keys on the connection or the statement: an explicit key's failure ends the request, the
            // listing of every property (key 0) loses only the value that fails. The listing is answered
            // once per request: a key 0 after the first ends at once, its values being those listed.
            bool listed_all = false;
            auto serve_keys = [&](std::int32_t type, const char* listing_text, auto&& read_key,
                                  auto&& listing) {
                for (const std::uint32_t key : request.GetAttributeKeys()) {
                    if (key != 0) {
                        chunks.WriteAttributeToBuffer(type, key, read_key(StoreKey(key)), false);
                        chunks.Push(kAttributeKeyEnd);
                        continue;
                    }
                    if (listed_all) {
                        chunks.Push(kAttributeKeyEnd);
                        continue;
                    }
                    listed_all = true;
                    logger_.LogDebug(kNamespace, kClass, "Dispatch(RKPGetAttr)", "%s", listing_text);
                    const std::shared_ptr<const LumoContextConnection::PropertyListing> listed = listing();
                    for (const LumoContextConnection::ListedProperty& entry : *listed) {
                        try {
                            chunks.WriteAttributeToBuffer(type, entry.key, entry.value, true);
                        } catch (...) {
                            // The listing goes on; the marker tells the client this one is missing.
                            Support::ThrowIfInterrupt();
                            chunks.Push(kAttributeNotWritten);
                        }
                    }
                    chunks.Push(kAttributeKeyEnd);
                }
            };
            if (connection != nullptr) {
                const Lumo::IConnection& data_store = connection->GetConnection();
                serve_keys(
                    Protocol::kHandleTypeConnection, "LUMO_CONN_ALL",
                    [&](std::int32_t key) {
                        return data_store.IsCustomProperty(key) ? data_store.GetCustomProperty(key)
                                                                : data_store.GetProperty(key);
                    },
                    [&] {
                        return connection->GetPropertyListing(this, [&] {
                            return ListProperties(
                                data_store, [this](std::uint32_t key) { return IsAttributeSupported(key); });
                        });
                    });
            } else {
                // A cancel served beside the request reaches the statement it works on.
                scope.Hold(statement);
                const Lumo::IStatement& data_store = statement->GetStatement();
                serve_keys(
                    Protocol::kHandleTypeStatement, "LUMO_STMT_ALL",
                    [&](std::int32_t key) { return data_store.GetProperty(key); },
                    [&] {
                        return std::make_shared<const LumoContextConnection::PropertyListing>(
                            ListProperties(data_store, [](std::uint32_t) { return true; }));
                    });
            }
            return chunks.Take();
        });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPSetAttr& request, MessagesDispatchableContext& context) {
    return ServeStatementRequest(
        "RKPSetAttr", kUnknownSetAttributeError, request, context,
        [&](RequestScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            // Each key that fails posts an error and its text goes into the answer: refused before any
            // value is read, as a get's keys are.
            if (request.GetAttributeKeys().size() > kMaxAttributeKeys) {
                throw ServerException(kTooManyAttributeKeys);
            }
            DiagnosticsManager& diagnostics = *scope.Diagnostics();
            IClientWorkspace& workspace = WorkspaceResponseMessage::WorkspaceOf(context);
            const std::int32_t handle_type = request.GetHandleType();
            std::uint32_t handle = request.GetHandle();
            if (handle == 0 && handle_type == Protocol::kHandleTypeStatement) {
                handle = ResolveHandle(0, Protocol::kHandleTypeStatement, context);
            }
            if (handle == 0) {
                throw ServerException(kInvalidHandle);
            }
            std::shared_ptr<LumoContextConnection> connection;
            std::shared_ptr<LumoContextStatement> statement;
            switch (handle_type) {
                case Protocol::kHandleTypeConnection:
                    connection = handle_registry_.GetConnection(handle, workspace.GetClientId());
                    if (connection == nullptr) {
                        throw ServerException(kInvalidHandle);
                    }
                    request.SetConnectionHandle(handle);
                    break;
                case Protocol::kHandleTypeStatement:
                    statement = handle_registry_.GetStatement(handle, workspace.GetClientId());
                    if (statement == nullptr) {
                        throw ServerException(kInvalidHandle);
                    }
                    scope.Hold(statement);
                    break;
                default:
                    throw ServerException(kInvalidHandleType);
            }
            ConnectionDiagnostics request_diagnostics(
                diagnostics, connection != nullptr ? &connection->GetDiagnosticsManager() : nullptr, logger_);
            const Protocol::UInt32List& keys = request.GetAttributeKeys();
            if (keys.size() != request.GetValueOffsets().size()) {
                throw ServerException(kKeyOffsetMismatch);
            }

            // The values lie one after the other; a key whose value cannot be read fails, and the next one
            // reads on from where the reader stands, never past the block.
            const Protocol::WireBlock& block = request.GetValueBuffer();
            Protocol::BufferDescriptorReader reader(block.position);
            reader.SetLimit(block.length);
            const Protocol::PrimitiveCodec& codec = workspace.GetCodec();
            Protocol::UInt32List statuses;
            bool any_stored = false;
            for (const std::uint32_t key : keys) {
                try {
                    std::unique_ptr<Support::AttributeData> value =
                        Protocol::AttributeValueCodec::Deserialize(reader, codec);
                    WidenAttributeValue(handle_type, key, value);
                    if (connection != nullptr) {
                        // Switching auto-commit on commits an open transaction behind the transaction
                        // request's back, and off leaves the flag wrong: refused until the transaction ends.
                        if (key == kAutoCommitKey && connection->IsInTransaction()) {
                            throw ServerException(kAutoCommitChangeInTransaction);
                        }
                        connection->GetConnection().SetProperty(StoreKey(key), std::move(value));
                    } else {
                        statement->GetStatement().SetProperty(StoreKey(key), std::move(value));
                    }
                    statuses.push_back(Protocol::kAttributeApplied);
                    any_stored = true;
                } catch (...) {
                    diagnostics.PostError(Support::CaughtFailure(ServerException(kUnknownSetAttributeError)));
                    statuses.push_back(Protocol::kAttributeFailed);
                }
            }
            if (any_stored) {
                // The errors of the keys that failed are not sent; their statuses say which.
                return std::make_unique<Protocol::RKPApplied>(request_diagnostics.TakeWarnings(),
                                                              std::move(statuses));
            }
            request_diagnostics.Fail();
            return diagnostics.MakeErrorResponse();
        });
}

}  // namespace Tavrin::Server
