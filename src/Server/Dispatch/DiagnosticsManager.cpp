/*
 * Collects errors and warnings until a response takes them; one lock guards both lists, the locale
 * and the limit, and is released before the logger is called. Errors are kept as exceptions and
 * turned into text by SerializeError, so the locale in force at that moment applies, whereas
 * warnings become text when they are posted. Posts pass through Keep, which enforces the limit,
 * except for the error given to MakeErrorResponse, which is appended regardless. Serializing
 * empties the list it reads, so a diagnostic goes out once.
 */
#include "Server/Dispatch/DiagnosticsManager.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "Support/ILogger.h"
#include "Support/IMessageSource.h"

namespace Tavrin::Server {

namespace {

using Support::ComponentId;
using Support::CriticalSectionLock;
using Support::DiagState;
using Support::ErrorException;
using Support::MessageParameters;
using Support::SqlState;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "DiagnosticsManager";
constexpr std::size_t kStateKeyLength = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Labels and numbers are ASCII, so widening each byte gives their UTF-16 text.
void AppendAscii(std::u16string& out, std::string_view text) { out.append(text.begin(), text.end()); }

// Builds the one-line form shared by errors and warnings. Key 42000, row 3, column 2, kind
// Warning, code 17 and text "cut" give "StateKey: 42000 Row: 3 Column: 2 Warning: 17 cut".
tavrin_wstring DiagnosticText(std::string_view state_key, std::int32_t row, std::int32_t column,
                              std::string_view kind, std::int32_t native_error, const tavrin_wstring& text) {
    std::u16string out;
    AppendAscii(out, "StateKey: ");
    AppendAscii(out, state_key);
    AppendAscii(out, " Row: ");
    AppendAscii(out, std::to_string(row));
    AppendAscii(out, " Column: ");
    AppendAscii(out, std::to_string(column));
    AppendAscii(out, " ");
    AppendAscii(out, kind);
    AppendAscii(out, ": ");
    AppendAscii(out, std::to_string(native_error));
    AppendAscii(out, " ");
    out += text.GetAsStdWString();
    return tavrin_wstring(out);
}

}  // namespace

DiagnosticsManager::DiagnosticsManager(Support::ILogger* logger, Support::IMessageSource* message_source,
                                       bool use_sql_state_keys)
    : logger_(logger), message_source_(message_source), use_sql_state_keys_(use_sql_state_keys) {
    LogEntry("DiagnosticsManager");
}

DiagnosticsManager::~DiagnosticsManager() = default;

// The result has exactly five characters whatever the input, so clients can rely on a fixed-width
// key.
std::string DiagnosticsManager::MakeStateKey(const SqlState& sql_state) {
    // The length is bounded by the array size because the state may fill its bytes without a
    // terminating null.
    std::string_view text(sql_state.bytes.data(), ::strnlen(sql_state.bytes.data(), sql_state.bytes.size()));
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    // Longer states are cut and shorter ones padded with zeros: " 42S " becomes "42S00", and an
    // empty or blank state becomes "00000". Blanks inside the text stay.
    std::string key(text.substr(0, kStateKeyLength));
    key.resize(kStateKeyLength, '0');
    return key;
}

// Returns a copy, so callers can use the locale with the message source after the lock is
// released.
std::string DiagnosticsManager::GetLocale() {
    CriticalSectionLock guard(lock_);
    return locale_;
}

// Affects errors that are already waiting, since their text is not made yet, but not warnings
// already held.
void DiagnosticsManager::SetLocale(const std::string& locale) {
    CriticalSectionLock guard(lock_);
    locale_ = locale;
}

// Adds the entry unless the list has reached the limit; the limit counts errors and warnings
// separately, and 0 means no limit. The result is true only for the first entry dropped, which
// tells the caller to log it. The caller must do so after this returns, because LogDropped takes
// the same lock.
template <typename Entry>
bool DiagnosticsManager::Keep(std::vector<Entry>& list, Entry&& entry) {
    CriticalSectionLock guard(lock_);
    if (kept_limit_ == 0 || list.size() < kept_limit_) {
        list.push_back(std::move(entry));
        return false;
    }
    // One flag serves both lists and is also set by BeginRequest, so a long run of drops yields a
    // single log line rather than one for each entry.
    const bool first = !dropped_;
    dropped_ = true;
    return first;
}

void DiagnosticsManager::LogDropped() const {
    if (logger_ == nullptr) {
        return;
    }
    std::size_t limit = 0;
    {
        CriticalSectionLock guard(lock_);
        // Without a limit in Keep, the drop being logged comes from BeginRequest, which trims to
        // kContextKeptLimit, so that is the number to report.
        limit = kept_limit_ != 0 ? kept_limit_ : kContextKeptLimit;
    }
    try {
        logger_->LogWarning(kNamespace, kClass, "Keep",
                            "%zu diagnostics of one kind are held for a response to take; this and every "
                            "further one beyond them is dropped.",
                            limit);
    } catch (...) {
        // The post itself has gone through; a log line that cannot be written is not its failure.
    }
}

// Applies to later posts only: entries already held beyond the new limit stay until they are taken
// or cleared.
void DiagnosticsManager::LimitKept(std::size_t most) {
    CriticalSectionLock guard(lock_);
    kept_limit_ = most;
}

// Stores a copy of the exception. The keyed overloads build an exception and end here, while those
// for ready text call Keep themselves.
void DiagnosticsManager::PostError(const ErrorException& error) {
    LogEntry("PostError");
    if (Keep(errors_, ErrorException(error))) {
        LogDropped();
    }
}

void DiagnosticsManager::PostError(SqlState sql_state, ComponentId component, const tavrin_wstring& key,
                                   std::int32_t row, std::int32_t column) {
    PostError(ErrorException(sql_state, component, key, row, column));
}

void DiagnosticsManager::PostError(SqlState sql_state, ComponentId component, const tavrin_wstring& key,
                                   const MessageParameters& parameters, std::int32_t row,
                                   std::int32_t column) {
    PostError(ErrorException(sql_state, component, key, parameters, row, column));
}

void DiagnosticsManager::PostError(DiagState state, ComponentId component, const tavrin_wstring& key,
                                   std::int32_t row, std::int32_t column) {
    PostError(ErrorException(state, component, key, row, column));
}

void DiagnosticsManager::PostError(DiagState state, ComponentId component, const tavrin_wstring& key,
                                   const MessageParameters& parameters, std::int32_t row,
                                   std::int32_t column) {
    PostError(ErrorException(state, component, key, parameters, row, column));
}

void DiagnosticsManager::PostError(bool preformatted, SqlState sql_state, std::int32_t native_error,
                                   const tavrin_wstring& text, std::int32_t row, std::int32_t column) {
    if (Keep(errors_, ErrorException(preformatted, sql_state, native_error, text, row, column))) {
        LogDropped();
    }
}

void DiagnosticsManager::PostError(bool preformatted, DiagState state, std::int32_t native_error,
                                   const tavrin_wstring& text, std::int32_t row, std::int32_t column) {
    if (Keep(errors_, ErrorException(preformatted, state, native_error, text, row, column))) {
        LogDropped();
    }
}

void DiagnosticsManager::PostPreformattedWarning(SqlState sql_state, std::int32_t native_error,
                                                 const tavrin_wstring& text, std::int32_t row,
                                                 std::int32_t column) {
    LogEntry("PostPreformattedWarning");
    // Without SQLSTATE keys the state is not sent, and the key is the plain "0" rather than five
    // characters.
    AppendWarning(use_sql_state_keys_ ? MakeStateKey(sql_state) : std::string("0"), native_error, text, row,
                  column);
}

void DiagnosticsManager::PostPreformattedWarning(DiagState state, std::int32_t native_error,
                                                 const tavrin_wstring& text, std::int32_t row,
                                                 std::int32_t column) {
    LogEntry("PostPreformattedWarning");
    AppendWarning(std::to_string(state), native_error, text, row, column);
}

// Common path of the keyed warnings: an exception is used only to look up the code and text, then
// the result is posted as a ready-made warning. State may be either state type and selects the
// matching PostPreformattedWarning overload.
template <typename State>
void DiagnosticsManager::PostKeyedWarning(State state, const ErrorException& keyed) {
    LogEntry("PostWarning");
    // The exception makes the text as every error does, which also covers a missing message source.
    ErrorException message(keyed);
    // The locale is copied first so that the message source is asked without holding the lock, and
    // both lookups use the same locale even if SetLocale runs in between.
    const std::string locale = GetLocale();
    const std::int32_t native_error = message.GetNativeErrorCode(message_source_, locale);
    const tavrin_wstring text = message.GetMessageText(message_source_, locale);
    PostPreformattedWarning(state, native_error, text, keyed.GetRowNumber(), keyed.GetColumnNumber());
}

void DiagnosticsManager::PostWarning(SqlState sql_state, ComponentId component, const tavrin_wstring& key,
                                     const MessageParameters& parameters, std::int32_t row,
                                     std::int32_t column) {
    PostKeyedWarning(sql_state, ErrorException(sql_state, component, key, parameters, row, column));
}

void DiagnosticsManager::PostWarning(DiagState state, ComponentId component, const tavrin_wstring& key,
                                     const MessageParameters& parameters, std::int32_t row,
                                     std::int32_t column) {
    PostKeyedWarning(state, ErrorException(state, component, key, parameters, row, column));
}

void DiagnosticsManager::PostWarning(SqlState sql_state, ComponentId component, const tavrin_wstring& key,
                                     std::int32_t row, std::int32_t column) {
    PostKeyedWarning(sql_state, ErrorException(sql_state, component, key, row, column));
}

void DiagnosticsManager::PostWarning(DiagState state, ComponentId component, const tavrin_wstring& key,
                                     std::int32_t row, std::int32_t column) {
    PostKeyedWarning(state, ErrorException(state, component, key, row, column));
}

// Turns an exception into a warning under the given state. Row and column are always posted as -1,
// so a caller that knows the cell must use an overload that takes them.
void DiagnosticsManager::PostWarning(const ErrorException& error, SqlState sql_state) {
    // An exception whose text exists already (ready text, or made by an earlier reader) no longer holds
    // its key, so its text is taken as it stands.
    if (error.IsPreformatted() || error.IsTextMade()) {
        // The lookups run on a copy because making the text changes an exception, and the caller's
        // must stay as it is.
        ErrorException copy(error);
        const std::string locale = GetLocale();
        const std::int32_t native_error = copy.GetNativeErrorCode(message_source_, locale);
        PostPreformattedWarning(sql_state, native_error, copy.GetMessageText(message_source_, locale), -1,
                                -1);
        return;
    }
    PostWarning(sql_state, error.GetComponentId(), error.GetMessageKey(), error.GetParameters(), -1, -1);
}

// Same as the overload for SQLSTATE, but keyed by the numeric state unless the manager uses
// SQLSTATE keys and the exception carries one; the given state is then ignored.
void DiagnosticsManager::PostWarning(const ErrorException& error, DiagState state) {
    // A data source's record keeps its SQLSTATE, which keys the warning as it keys an error.
    if (use_sql_state_keys_ && error.HasSqlState()) {
        PostWarning(error, error.GetSqlState());
        return;
    }
    if (error.IsPreformatted() || error.IsTextMade()) {
        ErrorException copy(error);
        const std::string locale = GetLocale();
        const std::int32_t native_error = copy.GetNativeErrorCode(message_source_, locale);
        PostPreformattedWarning(state, native_error, copy.GetMessageText(message_source_, locale), -1, -1);
        return;
    }
    PostWarning(state, error.GetComponentId(), error.GetMessageKey(), error.GetParameters(), -1, -1);
}

// The text is built before Keep takes the lock, so other threads are not held up by the
// formatting; a dropped warning has been formatted for nothing.
void DiagnosticsManager::AppendWarning(const std::string& key, std::int32_t native_error,
                                       const tavrin_wstring& text, std::int32_t row, std::int32_t column) {
    if (Keep(warnings_, DiagnosticText(key, row, column, "Warning", native_error, text))) {
        LogDropped();
    }
}

void DiagnosticsManager::Clear() {
    LogEntry("Clear");
    CriticalSectionLock guard(lock_);
    errors_.clear();
    warnings_.clear();
}

// Errors left from an earlier request are discarded, while warnings stay for the next response to
// take, the oldest kContextKeptLimit of them. With 5 more than that waiting, the last 5 posted are
// erased.
void DiagnosticsManager::BeginRequest() {
    bool first_drop = false;
    {
        CriticalSectionLock guard(lock_);
        errors_.clear();
        // What one request posts all goes to its answer; only what waits for a later one is bounded.
        if (warnings_.size() > kContextKeptLimit) {
            warnings_.erase(warnings_.begin() + kContextKeptLimit, warnings_.end());
            first_drop = !dropped_;
            dropped_ = true;
        }
    }
    // Logged outside the scope above, since LogDropped takes the lock itself.
    if (first_drop) {
        LogDropped();
    }
}

bool DiagnosticsManager::HasErrors() const {
    CriticalSectionLock guard(lock_);
    return !errors_.empty();
}

bool DiagnosticsManager::HasWarnings() const {
    CriticalSectionLock guard(lock_);
    return !warnings_.empty();
}

// Replaces the contents of texts with one line for each waiting error, in the order they were
// posted, and leaves the list empty.
void DiagnosticsManager::SerializeError(DiagnosticTexts& texts) {
    LogEntry("SerializeError");
    texts.clear();
    CriticalSectionLock guard(lock_);
    // Taken out first: when a text cannot be made, no error stays behind for a later response.
    std::vector<ErrorException> errors = std::move(errors_);
    errors_.clear();
    for (ErrorException& error : errors) {
        // An error without an SQLSTATE falls back to its numeric state even when SQLSTATE keys are
        // in use, so both kinds of key can occur in one response.
        const std::string key = use_sql_state_keys_ && error.HasSqlState()
                                    ? MakeStateKey(error.GetSqlState())
                                    : std::to_string(error.GetDiagState());
        // The lock is still held here, so locale_ can be read directly and all texts of one
        // response share a locale; posts from other threads wait meanwhile.
        const std::int32_t native_error = error.GetNativeErrorCode(message_source_, locale_);
        const tavrin_wstring text = error.GetMessageText(message_source_, locale_);
        texts.push_back(
            DiagnosticText(key, error.GetRowNumber(), error.GetColumnNumber(), "Error", native_error, text));
    }
}

std::unique_ptr<Protocol::RKPError> DiagnosticsManager::MakeErrorResponse() {
    DiagnosticTexts texts;
    SerializeError(texts);
    return std::make_unique<Protocol::RKPError>(std::move(texts));
}

// Errors posted earlier go out in the same response, ahead of this one.
std::unique_ptr<Protocol::RKPError> DiagnosticsManager::MakeErrorResponse(const ErrorException& error) {
    LogEntry("PostError");
    {
        // Past the limit too: the response names the failure it answers.
        CriticalSectionLock guard(lock_);
        errors_.push_back(error);
    }
    return MakeErrorResponse();
}

// Makes a response for this error alone: the waiting lists are neither read nor changed.
std::unique_ptr<Protocol::BKPProtoError> DiagnosticsManager::MakeProtoError(
    const ErrorException& error) const {
    LogEntry("MakeProtoError");
    std::string locale;
    {
        CriticalSectionLock guard(lock_);
        locale = locale_;
    }
    // The copy leaves the key in error intact, which the fallback below needs if making the text
    // fails partway.
    ErrorException copy(error);
    try {
        const tavrin_wstring text = copy.GetMessageText(message_source_, locale);
        const std::int32_t native_error = copy.GetNativeErrorCode(message_source_, locale);
        return std::make_unique<Protocol::BKPProtoError>(static_cast<std::uint32_t>(native_error), text);
    } catch (...) {
        // The message source failed: the key still tells the client which failure it was.
        return std::make_unique<Protocol::BKPProtoError>(0, error.GetMessageKey());
    }
}

// Replaces the contents of texts with the waiting warnings, which are already formatted, so no
// message source is needed.
void DiagnosticsManager::SerializeWarnings(DiagnosticTexts& texts) {
    LogEntry("SerializeWarnings");
    CriticalSectionLock guard(lock_);
    texts = std::move(warnings_);
    warnings_.clear();
}

// Appends the waiting errors behind those of target, under target's limit; warnings stay here.
// Moving to itself does nothing, which keeps the list from being put through the limit again.
void DiagnosticsManager::MoveErrorsTo(DiagnosticsManager& target) {
    if (&target == this) {
        return;
    }
    // The errors pass through a local list so that the two locks are never held together; two
    // managers moving errors to each other therefore cannot deadlock.
    std::vector<ErrorException> errors;
    {
        CriticalSectionLock guard(lock_);
        errors = std::move(errors_);
        errors_.clear();
    }
    bool dropped = false;
    for (ErrorException& error : errors) {
        // Keep stands on the left of the "or" so that it runs for each error; the other way round,
        // the first drop would skip the rest.
        dropped = target.Keep(target.errors_, std::move(error)) || dropped;
    }
    if (dropped) {
        target.LogDropped();
    }
}

// Does nothing without a logger or below trace level, so methods can call it unconditionally.
void DiagnosticsManager::LogEntry(const char* method) const {
    if (logger_ != nullptr && logger_->GetLogLevel() >= Support::kLogTrace) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

}  // namespace Tavrin::Server
