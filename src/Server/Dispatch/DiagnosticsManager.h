#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/BKPProtoError.h"
#include "Protocol/RKPError.h"
#include "Support/CriticalSection.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/IWarningListener.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
class IMessageSource;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// The diagnostic strings that lead every response record, in posting order.
using DiagnosticTexts = std::vector<Support::tavrin_wstring>;

/// Whether the dispatcher of a protocol version (the third version byte, 3 to 6) keys its diagnostics by
/// SQLSTATE: clients from version 5 on read the SQLSTATE, older ones the diagnostic state number.
constexpr bool UsesSqlStateKeys(std::uint8_t dispatcher_version) { return dispatcher_version >= 5; }

/// Collects the errors and warnings of requests and turns them into the diagnostic strings of a response:
///   "StateKey: <key> Row: <row> Column: <column> Error: <native code> <message text>"
///   "StateKey: <key> Row: <row> Column: <column> Warning: <native code> <message text>"
/// The key is the SQLSTATE (trimmed, cut or zero-filled to five characters) where the switch given at
/// construction asks for it and the diagnostic carries one, else the diagnostic state in decimal; a
/// warning posted with an SQLSTATE while the switch is off shows the key 0.
///
/// Errors stay exceptions until they are serialised and get their text in the locale in force then;
/// warnings become text at once. Every operation may come from any thread (the data store posts from
/// the worker, a cancel from another); one lock guards the lists and the locale.
///
/// A manager owned by a connection or statement context outlives single requests: each request that
/// uses one calls BeginRequest first, so that errors a successful request left behind do not reach the
/// error response of a later one. Warnings are kept on purpose: they reach the client with the next
/// response that takes them. A connection's or the driver's manager keeps at most kContextKeptLimit
/// entries in each list (its context calls LimitKept), so what a client makes it post while no response
/// takes it cannot grow without bound. A statement's manager keeps all that one request posts, for that
/// request's answer, and BeginRequest cuts what waits from earlier requests to kContextKeptLimit.
class DiagnosticsManager final : public Support::IWarningListener {
public:
    /// The most errors, and the most warnings, a manager owned by a context keeps between responses.
    static constexpr std::size_t kContextKeptLimit = 64;

    /// The logger (may be null) is used for trace lines only; the message source (not owned) makes every
    /// text. Both must outlive the manager.
    DiagnosticsManager(Support::ILogger* logger, Support::IMessageSource* message_source,
                       bool use_sql_state_keys);
    ~DiagnosticsManager() override;
    DiagnosticsManager(const DiagnosticsManager&) = delete;
    DiagnosticsManager& operator=(const DiagnosticsManager&) = delete;

    // IWarningListener
    std::string GetLocale() override;
    void PostError(const Support::ErrorException& error) override;
    void PostError(Support::SqlState sql_state, Support::ComponentId component,
                   const Support::tavrin_wstring& key, std::int32_t row, std::int32_t column) override;
    void PostError(Support::SqlState sql_state, Support::ComponentId component,
                   const Support::tavrin_wstring& key, const Support::MessageParameters& parameters,
                   std::int32_t row, std::int32_t column) override;
    void PostError(Support::DiagState state, Support::ComponentId component,
                   const Support::tavrin_wstring& key, std::int32_t row, std::int32_t column) override;
    void PostError(Support::DiagState state, Support::ComponentId component,
                   const Support::tavrin_wstring& key, const Support::MessageParameters& parameters,
                   std::int32_t row, std::int32_t column) override;
    void PostError(bool preformatted, Support::SqlState sql_state, std::int32_t native_error,
                   const Support::tavrin_wstring& text, std::int32_t row, std::int32_t column) override;
    void PostError(bool preformatted, Support::DiagState state, std::int32_t native_error,
                   const Support::tavrin_wstring& text, std::int32_t row, std::int32_t column) override;
    void PostPreformattedWarning(Support::SqlState sql_state, std::int32_t native_error,
                                 const Support::tavrin_wstring& text, std::int32_t row,
                                 std::int32_t column) override;
    void PostPreformattedWarning(Support::DiagState state, std::int32_t native_error,
                                 const Support::tavrin_wstring& text, std::int32_t row,
                                 std::int32_t column) override;
    void PostWarning(const Support::ErrorException& error, Support::SqlState sql_state) override;
    void PostWarning(const Support::ErrorException& error, Support::DiagState state) override;
    void PostWarning(Support::SqlState sql_state, Support::ComponentId component,
                     const Support::tavrin_wstring& key, const Support::MessageParameters& parameters,
                     std::int32_t row, std::int32_t column) override;
    void PostWarning(Support::DiagState state, Support::ComponentId component,
                     const Support::tavrin_wstring& key, const Support::MessageParameters& parameters,
                     std::int32_t row, std::int32_t column) override;
    void PostWarning(Support::SqlState sql_state, Support::ComponentId component,
                     const Support::tavrin_wstring& key, std::int32_t row, std::int32_t column) override;
    void PostWarning(Support::DiagState state, Support::ComponentId component,
                     const Support::tavrin_wstring& key, std::int32_t row, std::int32_t column) override;
    void SetLocale(const std::string& locale) override;

    /// From here on each list keeps at most most entries (0: no limit); what is posted beyond is dropped,
    /// the first time with a warning in the log. The error a response is made with is always kept.
    void LimitKept(std::size_t most);
    /// Empties both lists.
    void Clear();
    /// Marks the start of a request on a manager that outlives requests: drops the errors that earlier
    /// requests posted but never reported. Warnings stay.
    void BeginRequest();
    bool HasErrors() const;
    bool HasWarnings() const;
    /// Replaces the caller's texts by one per posted error, in posting order, and drops the errors;
    /// warnings stay. A failure of the message source propagates, and the errors are dropped all the same.
    void SerializeError(DiagnosticTexts& texts);
    /// The error response of a request: the posted errors made into texts, as SerializeError does. Every
    /// level that answers a request with a failure builds its response here.
    std::unique_ptr<Protocol::RKPError> MakeErrorResponse();
    /// The same with error posted after those posted before.
    std::unique_ptr<Protocol::RKPError> MakeErrorResponse(const Support::ErrorException& error);
    /// The answer of a payload that failed as a whole: the error's native code and text in the manager's
    /// locale; the posted errors stay. The message key stands in for a text that cannot be made (native
    /// code 0), since the payload must be answered all the same.
    std::unique_ptr<Protocol::BKPProtoError> MakeProtoError(const Support::ErrorException& error) const;
    /// Replaces the caller's texts by the posted warnings and empties the warning list; errors stay.
    void SerializeWarnings(DiagnosticTexts& texts);
    /// Moves the posted errors, in posting order, behind those of target (within its limit).
    void MoveErrorsTo(DiagnosticsManager& target);
    bool UsesSqlStateKeys() const { return use_sql_state_keys_; }

    /// The five-character key of an SQLSTATE: its text up to the first NUL, trimmed of white space, cut
    /// to five characters or filled with "0" to five.
    static std::string MakeStateKey(const Support::SqlState& sql_state);

private:
    /// The warning text for a state key; the text is made before the lock is taken.
    void AppendWarning(const std::string& key, std::int32_t native_error, const Support::tavrin_wstring& text,
                       std::int32_t row, std::int32_t column);
    /// Posts a key as a warning: the text and native code come from the message source in the current locale.
    template <typename State>
    void PostKeyedWarning(State state, const Support::ErrorException& keyed);
    /// Appends under the lock unless the list is full; true when this drop is the first one to log.
    template <typename Entry>
    bool Keep(std::vector<Entry>& list, Entry&& entry);
    void LogDropped() const;
    void LogEntry(const char* method) const;

    Support::ILogger* logger_;
    Support::IMessageSource* message_source_;
    mutable Support::CriticalSection lock_;
    std::vector<Support::ErrorException> errors_;
    std::vector<Support::tavrin_wstring> warnings_;
    std::string locale_ = "en-US";
    const bool use_sql_state_keys_;
    std::size_t kept_limit_ = 0;
    bool dropped_ = false;
};

}  // namespace Tavrin::Server
