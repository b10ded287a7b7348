#pragma once

// The request dispatcher: carries out the request records of an action against the data store and
// appends exactly one response per request to the action's BKPDone. Failures do not leave a dispatch:
// each becomes an RKPError built from the request's own diagnostics manager. One object serves every
// worker of its protocol version at once, so it holds nothing but what it was built with; everything a
// request makes lives in locals, in the handle registry or in the reply.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Lumo/ConnectionSetting.h"
#include "Protocol/BKPActionDispatcher.h"
#include "Protocol/RecordTypes.h"
#include "Support/AttributeData.h"
#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {
class IColumn;
class IColumns;
class IParameterManager;
class IParameterMetadata;
class IResult;
class IResults;
}  // namespace Tavrin::Lumo

namespace Tavrin::Protocol {
class AbstractBufferDescriptorManager;
class BufferDescriptorWriter;
class IResponse;
class RequestDispatchable;
class PrimitiveCodec;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class DiagnosticsManager;
class HandleRegistry;
class LumoContextConnection;
class LumoContextDriver;
class LumoContextStatement;
class OutputParameterDataCache;
class ParameterSetStatusCache;
class RequestScope;

/// The text of the failure of NarrowAttributeValue for a value that does not fit 32 bits.
inline constexpr const char* kAttributeRangeText =
    "Could not adjust attribute value due to range of target type.";

/// Keys one get-attribute or set-attribute request may name: a get's reply grows with them, a set posts an
/// error for each key that fails and answers with its text ("TooManyAttributeKeys" beyond).
inline constexpr std::size_t kMaxAttributeKeys = 1024;

/// What the metadata block of a prepare or execute response says of its results, beside the block: the
/// result count and, result by result, its type, row-count flag, row count and column count.
struct ResultsMetadata {
    std::uint32_t result_count = 0;
    Protocol::ByteList result_types;
    Protocol::BoolList has_row_counts;
    Protocol::UInt64List row_counts;
    Protocol::UInt32List column_counts;
};

/// The base of the dispatchers of protocol versions 3 to 6 (LumoBkpActionDispatcherV3 .. V6), which
/// differ only in the virtual operations below. Never built on its own.
class LumoBkpActionDispatcher : public Protocol::BKPActionDispatcher {
public:
    ~LumoBkpActionDispatcher() override;

    using BKPActionDispatcher::Dispatch;
    // BKPActionDispatcher
    // Each appends one response to the action's BKPDone and returns whether the request succeeded. The
    // context must be a WorkspaceResponseMessage whose current reply ends with the action's BKPDone.
    bool Dispatch(Protocol::RKPCancel& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPWriteData& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPTranslate& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPTransact& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPSetAttr& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPCursor& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPReadData& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPPrepareSQL& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPPrepareMeta& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPLogin& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPGetAttr& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPExecute& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPDestroy& request, Protocol::MessagesDispatchableContext& context) override;
    bool Dispatch(Protocol::RKPCreate& request, Protocol::MessagesDispatchableContext& context) override;

    /// Writes column item 0 to 17 of the column. An id above 17 posts "RequestMapKeyNotRecognized" to the
    /// diagnostics and writes nothing. Item 2 with SQL type 0 throws SupportException "SQLTypeNotSupported".
    virtual void MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumn& column, std::uint32_t item,
                                  Protocol::BufferDescriptorWriter& writer,
                                  const Protocol::PrimitiveCodec& codec);
    /// Writes parameter item 0 to 7 (the versions differ in items 7 and 8); an item the version does not
    /// write, and a null parameter, write nothing.
    virtual void MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IParameterMetadata* parameter,
                                  std::uint32_t item, Protocol::BufferDescriptorWriter& writer,
                                  const Protocol::PrimitiveCodec& codec);
    /// Whether a property key may be listed to the client: before version 5 keys 95 and 140 to 165 are not.
    virtual bool IsAttributeSupported(std::uint32_t key) const;
    /// Whether the diagnostics of this version are keyed by SQLSTATE.
    virtual bool UseSqlStateKeys() const;
    /// Whether time values in data responses carry their fractional seconds.
    virtual bool SupportsTimeFraction() const;
    /// The value to send for a property: before version 6 the native-width unsigned properties
    /// (connection 25 and 39, statement 1 to 3 and 100 to 105) as unsigned 32-bit values, narrowed then
    /// true. Throws ServerException "InvalidHandleType" for a handle type other than 1 or 2, an
    /// ErrorException of state 63 with the ready text kAttributeRangeText for a value above 4294967295, and
    /// what AttributeData throws for a value of another type.
    virtual Support::SharedAttributeData NarrowAttributeValue(std::int32_t handle_type, std::uint32_t key,
                                                              const Support::SharedAttributeData& value,
                                                              bool& narrowed) const;
    /// The reverse of NarrowAttributeValue for a value read from the client, before it is stored: replaces
    /// an unsigned 32-bit value of such a property by its native-width form.
    virtual void WidenAttributeValue(std::int32_t handle_type, std::uint32_t key,
                                     std::unique_ptr<Support::AttributeData>& value) const;

    // Metadata blocks of the prepare and execute responses; D is the request's diagnostics manager.
    /// The column items of one column, in wire order.
    void ColumnMetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumn& column,
                                Protocol::BufferDescriptorWriter& writer,
                                const Protocol::PrimitiveCodec& codec);
    /// Appends the column count (0 without columns) and writes every column.
    void ColumnsMetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumns* columns,
                                 Protocol::UInt32List& column_counts,
                                 Protocol::BufferDescriptorWriter& writer,
                                 const Protocol::PrimitiveCodec& codec);
    /// Appends one result's type, row-count flag, row count and column count to what is described so far,
    /// and writes its columns.
    void ResultMetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IResult& result,
                                ResultsMetadata& described, Protocol::BufferDescriptorWriter& writer,
                                const Protocol::PrimitiveCodec& codec);
    /// Every result from the current one (the first, as callers leave it) on; the results are back on
    /// their first result afterwards.
    ResultsMetadata ResultsMetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IResults& results,
                                            Protocol::BufferDescriptorWriter& writer,
                                            const Protocol::PrimitiveCodec& codec);
    /// For each count of the list, the parameters numbered 1 to that count: each number as u32 and then
    /// its items. Nothing without a manager.
    void ParameterMetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IParameterManager* parameters,
                                   const Protocol::UInt32List& parameter_counts,
                                   Protocol::BufferDescriptorWriter& writer,
                                   const Protocol::PrimitiveCodec& codec);
    /// The parameter items of one parameter, in wire order.
    void ParameterSourceMetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IParameterMetadata* parameter,
                                         Protocol::BufferDescriptorWriter& writer,
                                         const Protocol::PrimitiveCodec& codec);

    /// Sends the reply built so far and makes a new one, of the same header, holding one empty BKPDone:
    /// for a data response that does not fit one message.
    void SetupNewBKPDoneMessage(Protocol::MessagesDispatchableContext& context);

    /// The handle a request names. 0 stands for the handle of the same kind (1 connection, 2 statement)
    /// that an earlier request of the same action created; the result is 0 when there is none, so a
    /// request never works on a handle of another kind.
    static std::uint32_t ResolveHandle(std::uint32_t handle, std::int32_t handle_type,
                                       const Protocol::MessagesDispatchableContext& context);

    // The connection settings of a login.
    /// Every client setting under its upper-cased name as wide text, then "RemoteTavrinClientIP" (in that
    /// case) as narrow text holding the client's address, replacing a client setting of that name.
    static void PopulateLumoConnectionRequestMap(DiagnosticsManager& diagnostics,
                                                 const Protocol::SettingsMap& settings,
                                                 Support::VariantMap& request_map,
                                                 const std::string& client_address);
    /// Appends each setting as a pair of texts (name with ":" and its label when it has one; its values):
    /// kind 1 to the first list, kind 0 to the second, any other kind to the third. True when a setting of
    /// kind 1 (one the client must still supply) was among them.
    static bool ParseLumoConnectionSettingsResponseMap(DiagnosticsManager& diagnostics,
                                                       const Lumo::ConnectionSettingMap& response_map,
                                                       Protocol::StringList& missing,
                                                       Protocol::StringList& given,
                                                       Protocol::StringList& others);
    /// The values' texts, null texts skipped, each after the first position preceded by ",".
    static void ConnectionSettingValuesToWString(DiagnosticsManager& diagnostics,
                                                 const Lumo::ConnectionSetting& setting,
                                                 Support::tavrin_wstring& text);

    LumoContextDriver& GetDriverContext() const { return driver_context_; }
    Support::ILogger& GetLogger() const { return logger_; }
    HandleRegistry& GetHandleRegistry() const { return handle_registry_; }
    std::uint32_t GetMaxDataChunkSize() const { return max_data_chunk_size_; }
    std::uint32_t GetCachedCellmarkLimit() const { return cached_cellmark_limit_; }

protected:
    /// Throws ServerException "IllegalArgument" for a null driver context. The driver context and the
    /// registry outlive the dispatcher.
    LumoBkpActionDispatcher(LumoContextDriver* driver_context, std::uint32_t max_data_chunk_size,
                            std::uint32_t cached_cellmark_limit, HandleRegistry& handle_registry);

    /// The work of one request between the common steps: returns the success response, made with the
    /// warnings it takes from the request's diagnostics manager. Throws on failure.
    using RequestBody = std::function<std::unique_ptr<Protocol::IResponse>(DiagnosticsManager& diagnostics)>;
    /// The common steps of a request with a diagnostics manager of its own: logs the dispatch and runs the
    /// body through the request boundary (Serve). Returns whether the body succeeded.
    bool ServeRequest(const char* request_name, const char* catch_all_key,
                      Protocol::MessagesDispatchableContext& context, const RequestBody& body);
    /// Appends the response to the BKPDone that ends the context's current reply. Throws ServerException
    /// "IllegalArgument" when the context is not a WorkspaceResponseMessage or its reply does not end with
    /// a BKPDone.
    static void AddResponse(Protocol::MessagesDispatchableContext& context,
                            std::unique_ptr<Protocol::IResponse> response);
    /// The warnings posted so far, taken out of the manager.
    static Protocol::StringList TakeWarnings(DiagnosticsManager& diagnostics);
    /// A trace line of a method's entry under the given class.
    void LogEntry(const char* cls, const char* method) const;

    // The column items whose form changes between versions.
    void WriteColumnEncodingU8(Lumo::IColumn& column, Protocol::BufferDescriptorWriter& writer,
                               const Protocol::PrimitiveCodec& codec) const;
    void WriteColumnEncodingU16(Lumo::IColumn& column, Protocol::BufferDescriptorWriter& writer,
                                const Protocol::PrimitiveCodec& codec) const;

private:
    class AttributeChunks;
    class ReplySink;

    // The three kinds of read: each logs its entry and lays its data into responses for the sink.
    void DispatchReadParameterData(ReplySink& sink, Protocol::AbstractBufferDescriptorManager& pool,
                                   DiagnosticsManager& diagnostics, ParameterSetStatusCache& statuses,
                                   OutputParameterDataCache& outputs);
    void DispatchReadColumnData(ReplySink& sink, Protocol::AbstractBufferDescriptorManager& pool,
                                LumoContextStatement& statement, DiagnosticsManager& diagnostics,
                                std::uint32_t chunk_count);
    void DispatchReadLargeColumnData(ReplySink& sink, Protocol::AbstractBufferDescriptorManager& pool,
                                     LumoContextStatement& statement, DiagnosticsManager& diagnostics,
                                     std::uint32_t cellmark_handle, std::uint32_t offset,
                                     std::uint32_t maximum);
    /// The work of a request: the success response, made with the warnings it takes from the manager in
    /// use; or null once it has put its responses into the reply itself (RequestScope::SetAnswered).
    /// Throws on failure.
    using ScopedBody = std::function<std::unique_ptr<Protocol::IResponse>(RequestScope& scope)>;
    /// Takes back from the reply what a failing request already put there, before its RKPError goes in.
    using TakeBack = std::function<void()>;

    /// The one boundary of a request: runs the body and appends its response, or, when it fails, takes
    /// back what the hook names and appends an RKPError from the manager in use at that moment (a fresh
    /// one when the scope has none yet): an ErrorException as posted, anything else as catch_all_key. A
    /// ThreadInterruptException (the connection is lost or the worker stops) passes on unanswered.
    /// Returns whether the body succeeded.
    /// A failure is logged at Info with the client, the request and the data source's state and words
    /// (a failed login has its own line).
    bool Serve(const char* request_name, const char* catch_all_key,
               Protocol::MessagesDispatchableContext& context, RequestScope& scope, const ScopedBody& body,
               const TakeBack& take_back = nullptr);
    /// The common steps of the requests that switch to the statement's own diagnostics manager once they
    /// have found the statement (prepare, cursor): a failure goes to the manager in use at that moment.
    bool ServeStatementRequest(const char* request_name, const char* catch_all_key,
                               Protocol::RequestDispatchable& request,
                               Protocol::MessagesDispatchableContext& context, const ScopedBody& body);
    /// A new per-request diagnostics manager of this version.
    std::unique_ptr<DiagnosticsManager> NewDiagnostics() const;
    /// The Info line that every dispatch begins with.
    void LogDispatch(const char* request_name) const;
    /// The Info line of a request that failed: the client's address and port, the request (a statement's
    /// text, cut; never parameter values) and the failure's texts. The caller checks the level.
    void LogFailedRequest(const char* request_name, Protocol::MessagesDispatchableContext& context,
                          const RequestScope& scope, const std::string& texts) const;
    /// The failure's SQLSTATE and texts as the client gets them, on one line and cut to a bounded length.
    std::string FailureTexts(const Support::ErrorException& error) const;
    /// A login that failed, at Warning: the client's address and the texts the client gets (the driver's
    /// state and text), which never carry the credentials.
    void LogFailedLogin(Protocol::MessagesDispatchableContext& context,
                        const Support::ErrorException& error) const;
    /// The client's connection filed under the handle. Throws ServerException missing_key for 0 and for a
    /// handle that is not the client's.
    std::shared_ptr<LumoContextConnection> FindConnection(std::uint32_t handle,
                                                          Protocol::MessagesDispatchableContext& context,
                                                          const char* missing_key) const;
    /// The client's statement filed under the handle. Throws ServerException "InvalidStatementHandle" for 0
    /// and for a handle that is not the client's.
    std::shared_ptr<LumoContextStatement> FindStatement(std::uint32_t handle,
                                                        Protocol::MessagesDispatchableContext& context) const;

    std::unique_ptr<Protocol::IResponse> Login(Protocol::RKPLogin& request,
                                               Protocol::MessagesDispatchableContext& context,
                                               DiagnosticsManager& diagnostics);
    std::unique_ptr<Protocol::IResponse> Create(Protocol::RKPCreate& request,
                                                Protocol::MessagesDispatchableContext& context,
                                                DiagnosticsManager& diagnostics);
    std::unique_ptr<Protocol::IResponse> Destroy(Protocol::RKPDestroy& request,
                                                 Protocol::MessagesDispatchableContext& context,
                                                 DiagnosticsManager& diagnostics);

    LumoContextDriver& driver_context_;
    Support::ILogger& logger_;
    const std::uint32_t max_data_chunk_size_;
    const std::uint32_t cached_cellmark_limit_;
    HandleRegistry& handle_registry_;
};

}  // namespace Tavrin::Server
