/*
 * Turns SQL text into a query executor, runs it over the client's parameter sets and steps the
 * cursor of a result. The statement context carries the state between requests: PrepareStatement
 * stores the data engine, executor and parameter manager in it, and ExecuteStatement refuses to
 * run until the last two are present. An execution replaces the context's status and output caches
 * and clears its input cache, so the values have to be sent again for the next run.
 * ParseMetadataMap and MoveCursor work on their arguments alone, without a statement context.
 */
#include "Server/Dispatch/StatementOperations.h"

#include <cstdlib>
#include <limits>
#include <utility>

#include "Lumo/IConnection.h"
#include "Lumo/IDataEngine.h"
#include "Lumo/IDriver.h"
#include "Lumo/IParameterSetStatusSet.h"
#include "Lumo/IQueryExecutor.h"
#include "Lumo/IResult.h"
#include "Lumo/IResults.h"
#include "Lumo/IStatement.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Lumo/LumoMetadataTypes.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/InputParameterDataCache.h"
#include "Server/Dispatch/InputParameterSetIter.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/OutputParameterSetIter.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ParameterSetStatusCache.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/AttributeData.h"
#include "Support/DiagState.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Server {
namespace {

// Driver property 10: 1 when SQL text is translated to the data source's form before it is prepared.
constexpr std::int32_t kTranslateBeforePrepareProperty = 10;
// The codes IResult::Move takes. They are one higher than the directions a client sends, so
// MoveCursor maps 1 to 2 and 2 to 3 instead of passing the option through.
constexpr std::int32_t kMoveNext = 2;
constexpr std::int32_t kMovePrior = 3;
// The type information catalog query reads its restrictions as numbers.
constexpr std::uint32_t kTypeInfoTable = 13;

bool TranslatesBeforePrepare() {
    Lumo::IDriver* driver = Lumo::LumoDriverSingleton::GetDriver();
    if (driver == nullptr) {
        return false;
    }
    // Just ErrorException is taken as "no such property"; an exception outside that type still
    // ends the prepare.
    try {
        const Support::SharedAttributeData value = driver->GetProperty(kTranslateBeforePrepareProperty);
        return value != nullptr && value->GetInt32Value() == 1;
    } catch (const Support::ErrorException&) {
        // A driver without the property prepares the text as it came.
        return false;
    }
}

// Whatever ends an execution, the values kept or pushed for it never serve the next one.
class InputCacheClearer {
public:
    explicit InputCacheClearer(LumoContextStatement& statement) : statement_(statement) {}
    // Looks the cache and the executor up when the scope ends instead of keeping pointers from its
    // start, so it works on what the statement holds by then. Either may be null. The statement
    // must outlive this object.
    ~InputCacheClearer() {
        if (InputParameterDataCache* cache = statement_.GetInputParamDataCache()) {
            cache->Clear();
        }
        if (Lumo::IQueryExecutor* executor = statement_.GetQueryExecutor()) {
            executor->DiscardPushedParamData();
        }
    }
    InputCacheClearer(const InputCacheClearer&) = delete;
    InputCacheClearer& operator=(const InputCacheClearer&) = delete;

private:
    LumoContextStatement& statement_;
};

}  // namespace

void PrepareStatement(LumoContextStatement& statement, const Support::tavrin_wstring& text) {
    Lumo::IStatement& data_store_statement = statement.GetStatement();
    statement.SetDataEngine(data_store_statement.CreateDataEngine());
    Lumo::IDataEngine* engine = statement.GetDataEngine();
    if (engine == nullptr) {
        throw ServerException(kLumoDataEngineCreationFailed);
    }
    Support::tavrin_wstring sql = text;
    if (TranslatesBeforePrepare()) {
        Support::tavrin_wstring native;
        data_store_statement.GetParentConnection().ToNativeSQL(text, native);
        sql = native;
    }
    // The executor is held locally until it is known not to be null, so a null result never
    // replaces the one the statement already has.
    std::unique_ptr<Lumo::IQueryExecutor> executor = engine->Prepare(sql);
    if (executor == nullptr) {
        throw ServerException(kLumoQueryEngineCreationFailed);
    }
    statement.SetQueryExecutor(std::move(executor));
    statement.SetParameterManager(std::make_unique<ParameterManager>());
    // The local pointer was emptied by the move above, so the executor is reached through the
    // statement. The manager has to be set before this call, which fills it.
    statement.GetQueryExecutor()->PopulateParameters(*statement.GetParameterManager());
}

CatalogQuery ParseMetadataMap(DiagnosticsManager& diagnostics, const Protocol::MetadataMap& map,
                              const Protocol::StringList& list) {
    CatalogQuery query;
    for (const auto& [key, text] : map) {
        switch (key) {
            case 1:
                query.table_id = Support::NumberConverter::ConvertWStringToUInt16(text, true);
                break;
            case 2:
                query.text_a = text;
                break;
            case 3:
                query.text_b = text;
                break;
            case 4:
                // Exactly 1 sets the flag; "0" and "2" both read as false.
                query.flag = Support::NumberConverter::ConvertWStringToInt16(text, true) == 1;
                break;
            default:
                // Reported only when the request fails for another reason.
                diagnostics.PostError(ServerException(kRequestMapKeyNotRecognized));
                break;
        }
    }
    query.restrictions.reserve(list.size());
    for (const auto& text : list) {
        // The table id decides how the list is read, so the whole map must be parsed first. With
        // table 13 the text "4" becomes the number 4; with another id, or none in the map, it
        // stays the text "4".
        if (query.table_id == kTypeInfoTable) {
            query.restrictions.emplace_back(Support::NumberConverter::ConvertWStringToInt16(text, true));
        } else {
            query.restrictions.emplace_back(text);
        }
    }
    return query;
}

Protocol::ByteList ExecuteStatement(LumoContextStatement& statement, Support::ILogger* logger) {
    Lumo::IQueryExecutor* executor = statement.GetQueryExecutor();
    ParameterManager* manager = statement.GetParameterManager();
    if (executor == nullptr || manager == nullptr) {
        throw ServerException(kStatementNotPrepared);
    }
    const std::uint32_t set_count = statement.GetParameterSetCount();
    // Placed before the checks below, so a refused execution drops its values too. It is also
    // declared before the two iterators, and locals are destroyed in reverse order, so the
    // iterators are gone when the cache is cleared.
    InputCacheClearer clearer(statement);
    const std::uint16_t parameter_count = executor->GetNumParams();
    InputParameterDataCache* input_cache = statement.GetInputParamDataCache();
    InputParameterSetIter input(logger, *manager, input_cache, parameter_count, set_count);
    // The count comes from the client: it must not make the server allocate for sets it sent no values for.
    const std::size_t inputs = input.GetInputCount();
    // Dividing the number of sent values avoids the overflow that multiplying sets by inputs could
    // cause, and testing for zero inputs first keeps the divisor from being zero. With 2 inputs
    // and 7 pending values, 7 / 2 gives 3: three sets pass and a fourth is refused. A missing
    // cache counts as no values.
    if (inputs == 0
            ? set_count > kMaxParameterSetsWithoutInput
            : set_count > (input_cache == nullptr ? 0 : input_cache->GetPendingTripleCount()) / inputs) {
        throw ServerException(kParameterDataInvalid);
    }
    // A pushed value whose pieces have not reached the total they announced would be stored cut short.
    if (input_cache != nullptr && input_cache->GetPushedOpenValue().has_value()) {
        throw ServerException(kParameterDataInvalid);
    }
    // The statement owns both new caches, while the reference and the output iterator merely point
    // into it; neither cache may be replaced before the codes are read below.
    statement.SetParamSetStatusCache(std::make_unique<ParameterSetStatusCache>(set_count));
    ParameterSetStatusCache& statuses = *statement.GetParamSetStatusCache();
    statement.SetOutputParamDataCache(std::make_unique<OutputParameterDataCache>(logger));
    OutputParameterSetIter output(logger, *manager, statement.GetOutputParamDataCache(), parameter_count,
                                  set_count);

    // Must follow the open-value check above, so that a push still short of its announced total is
    // refused before it can be finalized.
    executor->FinalizePushedParamData();
    // The value buffers point at the column descriptions of results that the execution may replace.
    statement.GetColumnCache().clear();
    executor->Execute(statement.GetDiagnosticsManager(), input, output, statuses);

    Lumo::IResults* results = executor->GetResults();
    Lumo::IResult* current = results == nullptr ? nullptr : results->GetCurrentResult();
    if (current == nullptr) {
        throw ServerException(kLumoResultSetNotFound);
    }
    // A result of another type, which has no rows to step through, skips the cursor setting.
    if (current->GetResultType() == Lumo::kResultTypeResultSet) {
        current->SetCursorType(0);
    }
    Protocol::ByteList codes;
    codes.reserve(set_count);
    // Sets are numbered from 1, so the byte for set n lands at index n - 1.
    for (std::uint32_t set = 1; set <= set_count; ++set) {
        const std::int32_t status = statuses.GetStatus(set);
        // The range is tested before the narrowing cast; otherwise a status of 256 would wrap to 0
        // and read as a different outcome. Both -1 and 7 come out as 4.
        codes.push_back(status >= 0 && status <= 3 ? static_cast<std::uint8_t>(status) : std::uint8_t{4});
    }
    return codes;
}

// The options are checked before the result, so a malformed request is reported as such even when
// there is no result to move.
void MoveCursor(Lumo::IResult* result, const Protocol::OptionMap& options, DiagnosticsManager& diagnostics) {
    const auto direction = options.find(kCursorOptionDirection);
    const auto count = options.find(kCursorOptionCount);
    if (direction == options.end() || count == options.end()) {
        throw ServerException(kUnsupportedCursorAction);
    }
    // The count is read as signed 64-bit, so a negative one is accepted down to the 32-bit
    // minimum. Its sign does not turn the move around: direction 1 with count -3 goes three rows
    // forward.
    const auto signed_count = static_cast<std::int64_t>(count->second);
    if (signed_count < std::numeric_limits<std::int32_t>::min() ||
        signed_count > std::numeric_limits<std::int32_t>::max()) {
        throw ServerException(kClientNativeIntValueOutOfRange);
    }
    std::int32_t code = 0;
    switch (static_cast<std::uint32_t>(direction->second)) {
        case 1:
            code = kMoveNext;
            break;
        case 2:
            code = kMovePrior;
            break;
        default:
            throw ServerException(kUnsupportedCursorAction);
    }
    if (result == nullptr) {
        throw ServerException(kLumoResultSetNotFound);
    }
    // One row per step, as many steps as the count's magnitude: a move always ends, at the latest with
    // the result.
    for (std::int64_t steps = std::llabs(signed_count); steps > 0; --steps) {
        // With two rows left and a count of 5, two moves succeed, the third returns false, one
        // warning is posted and the loop stops. A count of 0 moves nothing and warns of nothing.
        if (!result->Move(code, code == kMoveNext ? 1 : -1)) {
            diagnostics.PostWarning(Support::DiagState{0}, Support::kComponentServer,
                                    Support::tavrin_wstring(kCursorAfterResultSet), -1, -1);
            break;
        }
    }
}

}  // namespace Tavrin::Server
