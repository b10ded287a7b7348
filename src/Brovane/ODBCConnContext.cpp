#include "Brovane/ODBCConnContext.h"

#include <dlfcn.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/ConnectionString.h"
#include "Brovane/DriverHeapReturn.h"
#include "Brovane/DriverLocale.h"
#include "Brovane/DriverMemory.h"
#include "Brovane/IBackgroundFetch.h"
#include "Brovane/IConnectionStatement.h"
#include "Brovane/ODBCEnvironment.h"
#include "Brovane/Result.h"
#include "Brovane/SqlWCharBuffer.h"
#include "Platform/MemoryRelease.h"
#include "Support/DriverServices.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/IWarningListener.h"
#include "Support/MemoryShare.h"
#include "Support/Platform.h"
#include "Support/WCharConverter.h"

namespace Tavrin::Brovane {
namespace {

using Support::ErrorException;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "ODBCConnContext";

// Room that SQLDriverConnectW gets beyond the input for the completed connection string.
constexpr std::size_t kCompletionRoom = 1024;
// Information texts are first read into this many code units.
constexpr std::size_t kInfoCapacity = 128;

// Whether the driver has wide functions of its own. unixODBC answers SQL_DRIVER_HLIB with the libltdl handle
// it loaded the driver through; a driver without SQLNativeSqlW it calls through the narrow functions,
// converting the text on the way by single UTF-16 units and filling the wide output without a bound. A
// driver manager that gives no handle, or no libltdl, leaves the driver counted as wide.
bool HasWideFunctions(SQLHDBC connection) {
    SQLULEN library = 0;
    if (!SQL_SUCCEEDED(Odbc().SQLGetInfo(connection, SQL_DRIVER_HLIB, &library, sizeof library, nullptr)) ||
        library == 0) {
        return true;
    }
    using SymbolLookup = void* (*)(void*, const char*);
    const auto lookup = reinterpret_cast<SymbolLookup>(dlsym(RTLD_DEFAULT, "lt_dlsym"));
    return lookup == nullptr || lookup(reinterpret_cast<void*>(library), "SQLNativeSqlW") != nullptr;
}

Support::IMessageSource* MessageSource() {
    Support::IDriverServices* driver = Support::DriverServices::Get();
    return driver == nullptr ? nullptr : driver->GetMessageSource();
}

// A translation call: input and its length, output and its capacity, both in units of the call; the units
// the driver reported; whether a truncation is worth a warning.
template <typename Unit>
using TranslateCall = std::function<void(Unit*, SQLINTEGER, Unit*, SQLINTEGER, SQLINTEGER*, bool)>;

// The translation of length units of text, asked for again whole when it grew past the first output.
// The SQLite driver copies at most capacity - 1 units without ending the copy, and writes its terminator
// into the input at capacity - 1 instead of the output. So every call gets an input buffer as large as its
// output, zero after the text: the copy meets the terminator, and the stray write lands on a zero of ours.
// What comes back is read up to the length the driver reported, the capacity less its terminator, and the
// first zero unit, whichever comes first.
template <typename Unit>
std::basic_string<std::conditional_t<sizeof(Unit) == 1, char, char16_t>> Translate(
    const Unit* text, std::size_t length, const TranslateCall<Unit>& call) {
    using Text = std::basic_string<std::conditional_t<sizeof(Unit) == 1, char, char16_t>>;
    constexpr std::size_t kMaxUnits = std::numeric_limits<SQLINTEGER>::max();
    // A length near the top of size_t must not wrap to a small capacity.
    std::size_t capacity = length < kMaxUnits ? length + 2 : kMaxUnits;
    for (bool first = true;; first = false) {
        if (capacity >= kMaxUnits) {
            throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                 tavrin_wstring(kBvnODBCStringTrunc), -1, -1);
        }
        std::vector<Unit> input(capacity, 0);
        std::copy_n(text, length, input.begin());
        std::vector<Unit> output(capacity, 0);
        SQLINTEGER reported = 0;
        // A translation that grew is asked for again whole, so the first call's truncation is not worth
        // a warning.
        call(input.data(), static_cast<SQLINTEGER>(length), output.data(), static_cast<SQLINTEGER>(capacity),
             &reported, !first);
        const auto units = static_cast<std::size_t>(std::max<SQLINTEGER>(reported, 0));
        if (first && units >= capacity) {
            capacity = units + 2;
            continue;
        }
        const auto begin = output.begin();
        const auto end =
            std::find(begin, begin + static_cast<std::ptrdiff_t>(std::min(units, capacity - 1)), 0);
        Text translated(static_cast<std::size_t>(end - begin), 0);
        std::copy(begin, end, translated.begin());
        return translated;
    }
}

// é, 中, 😀 (a surrogate pair when wide), a line feed and A, read once narrow and once wide from the
// driver's own result; a database whose encoding cannot hold them answers NULL, and that is no match. The
// line feed comes as the driver's setting of line feeds has it, the same in both readings.
constexpr const char16_t* kNarrowProbeSql =
    u"SELECT t, t FROM (SELECT string_agg(chr(c), '' ORDER BY o) AS t FROM unnest(ARRAY[233, 20013, "
    u"128512, 10, 65]) WITH ORDINALITY AS u(c, o) WHERE current_setting('server_encoding') = 'UTF8') s";

// Whether PostgreSQL's driver takes the encoding of its locale for UTF-8, derived as it derives it:
// PGCLIENTENCODING, else the part after the dot of the environment's LC_CTYPE name, letters and digits
// only, without case. Under any other it converts narrow text through wide characters of the whole value,
// four bytes each.
bool DriverLocaleIsUtf8() {
    std::string encoding;
    if (const char* forced = std::getenv("PGCLIENTENCODING"); forced != nullptr) {
        encoding = forced;
    } else {
        const locale_t made = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (made == static_cast<locale_t>(nullptr)) {
            return false;
        }
        const std::string name = nl_langinfo_l(_NL_LOCALE_NAME(LC_CTYPE), made);
        freelocale(made);
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) {
            return false;
        }
        encoding = name.substr(dot + 1);
    }
    std::string plain;
    for (const char c : encoding) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return plain == "utf8";
}

bool NarrowTextIsUtf8(SQLHSTMT statement) {
    const OdbcFunctions& odbc = Odbc();
    if (!SQL_SUCCEEDED(odbc.SQLExecDirectW(
            statement, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(kNarrowProbeSql)), SQL_NTS)) ||
        !SQL_SUCCEEDED(odbc.SQLFetch(statement))) {
        return false;
    }
    std::array<char, 64> narrow{};
    std::array<char16_t, 32> wide{};
    SQLLEN narrow_length = 0;
    SQLLEN wide_length = 0;
    if (odbc.SQLGetData(statement, 1, SQL_C_CHAR, narrow.data(), narrow.size(), &narrow_length) !=
            SQL_SUCCESS ||
        odbc.SQLGetData(statement, 2, SQL_C_WCHAR, wide.data(), sizeof(wide), &wide_length) != SQL_SUCCESS ||
        narrow_length < 0 || wide_length < 0) {
        return false;
    }
    const std::string_view got_narrow(narrow.data(), static_cast<std::size_t>(narrow_length));
    const std::u16string_view got_wide(wide.data(), static_cast<std::size_t>(wide_length) / 2);
    for (const std::string_view line_end : {std::string_view("\n"), std::string_view("\r\n")}) {
        const std::u16string wide_end = line_end.size() == 1 ? u"\n" : u"\r\n";
        if (got_narrow == "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" + std::string(line_end) + "A" &&
            got_wide == u"\u00E9\u4E2D\U0001F600" + wide_end + u"A") {
            return true;
        }
    }
    return false;
}

}  // namespace

ODBCConnContext::ODBCConnContext(Support::IWarningListener* listener, Support::ILogger* logger,
                                 std::int32_t data_source_type)
    : ODBCContext(listener, logger),
      handle_(AllocateHandle(SQL_HANDLE_DBC, GetODBCEnvironment())),
      data_source_type_(data_source_type) {}

ODBCConnContext::~ODBCConnContext() {
    const DriverMemory::Call counted(memory_.get(), nullptr);
    if (connected_) {
        // Freeing an open connection fails (HY010) and would strand it; an unfinished transaction would
        // make the disconnect fail (25000), so it is rolled back first. Their own failures show in the free.
        (void)MendSqliteTransaction();
        (void)Odbc().SQLEndTran(SQL_HANDLE_DBC, handle_.get(), SQL_ROLLBACK);
        const std::lock_guard guard(sqlite_lock_);
        (void)Odbc().SQLDisconnect(handle_.get());
        sqlite_ = nullptr;
        postgres_session_ = nullptr;
        connected_ = false;
    }
    // A refused free reaches the listener as an error and the log; the context goes either way.
    Support::RunReportingErrors(GetLogger(), {kNamespace, kClass, "~ODBCConnContext"}, [this] {
        try {
            FreeHandle(handle_);
        } catch (ErrorException& error) {
            if (Support::IWarningListener* listener = GetWarningListener(); listener != nullptr) {
                const std::string locale = "en-US";
                Support::IMessageSource* source = MessageSource();
                const std::int32_t native_error = error.GetNativeErrorCode(source, locale);
                listener->PostError(ErrorException(true, error.GetDiagState(), error.GetSqlState(),
                                                   native_error, error.GetMessageText(source, locale),
                                                   error.GetRowNumber(), error.GetColumnNumber()));
            }
            throw;
        }
    });
}

void ODBCConnContext::Check(SQLRETURN code) {
    Result result(this, GetWarningListener(), GetHandle(), true, nullptr);
    result.Check(code);
}

template <typename DriverCall>
auto ODBCConnContext::InDriver(DriverCall&& call) {
    ThrowIfClosedForMemory();
    auto code = [&] {
        const DriverMemory::Call counted(memory_.get(), nullptr);
        return call();
    }();
    ThrowIfPastDriverMemory();
    return code;
}

void ODBCConnContext::AddStatement(IConnectionStatement& statement) {
    const std::lock_guard guard(statements_lock_);
    statements_.push_back(&statement);
}

void ODBCConnContext::RemoveStatement(IConnectionStatement& statement) {
    const std::lock_guard guard(statements_lock_);
    std::erase(statements_, &statement);
}

void ODBCConnContext::ThrowIfPastDriverMemory(const Support::BoundRefusal* refused) {
    if (memory_ == nullptr) {
        return;
    }
    if (!connected_) {
        // Nothing is left to close.
        memory_->NoteClosed();
        return;
    }
    bool dead = false;
    if (refused != nullptr) {
        SQLUINTEGER answer = SQL_CD_FALSE;
        const DriverMemory::Call counted(memory_.get(), nullptr);
        dead = SQL_SUCCEEDED(
                   Odbc().SQLGetConnectAttrW(handle_.get(), SQL_ATTR_CONNECTION_DEAD, &answer, 0, nullptr)) &&
               answer == SQL_CD_TRUE;
    }
    std::optional<Support::BoundRefusal> refusal = memory_->TakeConnectionRefusal();
    DriverMemory::CloseCause cause = DriverMemory::CloseCause::kHeldPastBound;
    if (dead) {
        // What happened to the connection: libpq dropped it.
        cause = DriverMemory::CloseCause::kInputBufferRefused;
        if (!refusal) {
            refusal = *refused;
        }
    }
    if (!refusal) {
        return;
    }
    throw CloseForMemory(*refusal, cause);
}

void ODBCConnContext::SetReleaseRequest(std::function<void()> request) {
    release_request_ = std::move(request);
    if (memory_ != nullptr) {
        memory_->SetReleaseRequest(release_request_);
    }
}

bool ODBCConnContext::GiveBackHeldMemory() noexcept {
    if (memory_ == nullptr) {
        return false;
    }
    bool closed = false;
    Support::RunReportingErrors(GetLogger(), {kNamespace, kClass, "GiveBackHeldMemory"}, [&] {
        const std::optional<Support::BoundRefusal> refusal = memory_->TakeIdleRelease();
        if (!refusal) {
            return;
        }
        if (!connected_) {
            memory_->NoteClosed();
            return;
        }
        Support::ErrorException error =
            CloseForMemory(*refusal, DriverMemory::CloseCause::kLargestBetweenRequests);
        const std::lock_guard guard(closed_lock_);
        closed_error_.emplace(std::move(error));
        closed = true;
    });
    return closed;
}

void ODBCConnContext::ThrowIfClosedForMemory() {
    if (!closed_for_memory_.load(std::memory_order_acquire)) {
        return;
    }
    std::optional<Support::ErrorException> error;
    {
        const std::lock_guard guard(closed_lock_);
        error.swap(closed_error_);
        if (!error && !connected_) {
            // Not the driver manager's "not open", which says nothing of why.
            error.emplace(ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                         tavrin_wstring(kBvnDriverConnectionClosedForMemory),
                                         {tavrin_wstring(closed_why_)}, -1, -1));
        }
    }
    if (error) {
        throw *error;
    }
}

Support::ErrorException ODBCConnContext::CloseForMemory(const Support::BoundRefusal& refusal,
                                                        DriverMemory::CloseCause cause) {
    // No longer chosen however this ends: a close that failed leaves the connection to be chosen again.
    struct Unchoose {
        DriverMemory& memory;
        ~Unchoose() { memory.NoteClosed(); }
    } unchoose{*memory_};
    const std::uint64_t held = memory_->GetBytes();
    {
        // Every statement's handle goes first: the driver frees their results, and none is left to a
        // disconnect that would free it under its context.
        const std::lock_guard guard(statements_lock_);
        for (IConnectionStatement* statement : statements_) {
            statement->ReleaseForClose();
        }
    }
    {
        const DriverMemory::Call counted(memory_.get(), nullptr);
        (void)Odbc().SQLEndTran(SQL_HANDLE_DBC, handle_.get(), SQL_ROLLBACK);
        const std::lock_guard guard(sqlite_lock_);
        (void)Odbc().SQLDisconnect(handle_.get());
        sqlite_ = nullptr;
    }
    postgres_session_ = nullptr;
    connected_ = false;
    {
        const std::lock_guard guard(closed_lock_);
        closed_why_ = std::to_string(held) + " bytes held, past the " + Support::NameOf(refusal.level) +
                      "'s bound of " + std::to_string(refusal.bound) + " bytes, setting " +
                      (refusal.setting != nullptr ? refusal.setting : "none");
        closed_for_memory_.store(true, std::memory_order_release);
    }
    const std::uint64_t kept = memory_->GetBytes();
    if (GetLogger() != nullptr) {
        const char* why = cause == DriverMemory::CloseCause::kInputBufferRefused
                              ? ", and the driver lost it when a block was refused"
                          : cause == DriverMemory::CloseCause::kLargestBetweenRequests
                              ? ", and it held the most, idle between its requests"
                              : "";
        GetLogger()->LogWarning(
            kNamespace, kClass, "CloseForMemory",
            "The data source's driver held %llu bytes for a data-source connection "
            "beyond its statements, and its memory for the %s would exceed its bound of "
            "%llu bytes (setting %s)%s: the data-source connection was closed (%llu bytes "
            "held after)",
            static_cast<unsigned long long>(held), Support::NameOf(refusal.level),
            static_cast<unsigned long long>(refusal.bound),
            refusal.setting != nullptr ? refusal.setting : "none", why,
            static_cast<unsigned long long>(kept));
    }
    // The driver's blocks went back to the heap, which keeps them unless asked.
    Platform::ReturnFreeMemory();
    return DriverMemory::ConnectionRefusalError(refusal, held, cause);
}

ODBCHandlePtr ODBCConnContext::AllocateStatementHandle() {
    ThrowIfClosedForMemory();
    const DriverMemory::Call counted(memory_.get(), nullptr);
    return AllocateHandle(SQL_HANDLE_STMT, GetHandle());
}

void ODBCConnContext::Disconnect() {
    const std::uint64_t held = memory_ != nullptr ? memory_->GetBytes() : 0;
    {
        const DriverMemory::Call counted(memory_.get(), nullptr);
        const std::lock_guard guard(sqlite_lock_);
        const SQLRETURN code = Odbc().SQLDisconnect(handle_.get());
        if (SQL_SUCCEEDED(code)) {
            sqlite_ = nullptr;
            postgres_session_ = nullptr;
        }
        const std::uint64_t kept = memory_ != nullptr ? memory_->GetBytes() : 0;
        if (held > kept) {
            // What the driver kept for the connection went back to the heap's arenas.
            DriverHeapReturn::Freed(held - kept);
        }
        Check(code);
    }
    connected_ = false;
}

SqliteDatabase ODBCConnContext::GetSqliteDatabase() const {
    const std::lock_guard guard(sqlite_lock_);
    return sqlite_;
}

bool ODBCConnContext::InterruptSqlite() {
    const std::lock_guard guard(sqlite_lock_);
    if (sqlite_ == nullptr) {
        return false;
    }
    Odbc().InterruptSqlite(sqlite_);
    return true;
}

bool ODBCConnContext::MendSqliteTransaction() {
    // Only the connection's own worker opens and closes the handle, and it is the caller.
    const SqliteDatabase database = GetSqliteDatabase();
    if (database == nullptr || !SqliteDatabaseCalls::HasNoTransaction(database)) {
        return false;
    }
    SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
    if (!SQL_SUCCEEDED(
            Odbc().SQLGetConnectAttrW(handle_.get(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)) ||
        autocommit != SQL_AUTOCOMMIT_OFF) {
        return false;
    }
    // The driver forgets its transaction only when its own rollback succeeds, and it runs one only while it
    // believes a transaction open: a transaction is opened under it, which its rollback then ends. Where
    // the driver believed none, the rollback runs nothing and the transaction is ended here. These few
    // allocations serve the client's consistency, so they count on the server's figure, past the client's
    // share that may have just refused the statement.
    const Support::MemoryShareScope unbounded(nullptr);
    if (!SqliteDatabaseCalls::Run(database, "BEGIN")) {
        return false;
    }
    (void)Odbc().SQLEndTran(SQL_HANDLE_DBC, handle_.get(), SQL_ROLLBACK);
    if (SqliteDatabaseCalls::HasNoTransaction(database)) {
        return true;
    }
    (void)SqliteDatabaseCalls::Run(database, "ROLLBACK");
    return false;
}

void ODBCConnContext::DriverConnect(SQLHWND window, const tavrin_wstring& connection_string,
                                    tavrin_wstring& completed, SQLUSMALLINT completion) {
    SqlWCharBuffer input(connection_string);
    // The output length is a 16-bit word too, and it must hold the input and the completion room.
    constexpr std::size_t kMaxInput = std::numeric_limits<SQLSMALLINT>::max() - kCompletionRoom;
    if (input.GetLength() > kMaxInput) {
        throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                             tavrin_wstring(kBvnODBCStringTrunc), -1, -1);
    }
    SqlWCharBuffer output(input.GetLength() + kCompletionRoom);
    SQLSMALLINT output_length = 0;
    const auto seconds = static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(login_timeout_.count(), 1));
    // A driver that takes no login time-out connects as it would without.
    (void)Odbc().SQLSetConnectAttrW(handle_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                                    reinterpret_cast<SQLPOINTER>(seconds), SQL_IS_UINTEGER);
    SQLRETURN code = SQL_ERROR;
    if (memory_ == nullptr) {
        memory_ = std::make_unique<DriverMemory>(tally_);
        memory_->SetReleaseRequest(release_request_);
    }
    {
        const DriverMemory::Call counted(memory_.get(), nullptr);
        // The driver may set the process's locale to derive its encoding (the PostgreSQL driver sets
        // LC_CTYPE from the environment): it gets the name, and the process keeps its locale.
        const DriverLocaleScope locale;
        // SQLite's driver opens its database handle on this thread, inside the connect, and PostgreSQL's
        // its libpq connection.
        const SqliteHandleCatch catch_handle;
        const PostgresSessionCatch catch_session;
        code = Odbc().SQLDriverConnectW(handle_.get(), window, input.Get(), input.GetLength16(), output.Get(),
                                        static_cast<SQLSMALLINT>(output.GetCapacity()), &output_length,
                                        completion);
        if (SQL_SUCCEEDED(code) && code != SQL_NEED_DATA) {
            const std::lock_guard guard(sqlite_lock_);
            sqlite_ = catch_handle.GetDatabase();
            postgres_session_ = catch_session.GetSession();
        }
    }
    if (GetSqliteDatabase() != nullptr) {
        // SQLite's memory is counted by its own allocator (EmbeddedSqlite.h).
        memory_.reset();
    } else if (SQL_SUCCEEDED(code)) {
        DriverMemory::CountLibpqResultsTwice();
    }
    ThrowIfPastDriverMemory();
    Check(code);
    if (code == SQL_NEED_DATA) {
        completed = output.ToWString(output_length);
        return;
    }
    connected_ = code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
    completed_ = tavrin_wstring(MaskPasswords(output.ToWString(output_length).GetAsStdWString()));
    wide_driver_ = InDriver([&] { return HasWideFunctions(handle_.get()); });
    tavrin_wstring version;
    GetInfoString(SQL_DRIVER_ODBC_VER, version);
    SetODBC3(version.Find(tavrin_wstring(u"2.")) < 0);
}

void ODBCConnContext::AddBackgroundFetch(IBackgroundFetch& background) {
    if (GetTextDialect() != TextDialect::kPsqlodbc) {
        return;
    }
    const std::lock_guard guard(background_lock_);
    if (std::find(backgrounds_.begin(), backgrounds_.end(), &background) == backgrounds_.end()) {
        backgrounds_.push_back(&background);
        background_count_.store(backgrounds_.size(), std::memory_order_release);
    }
}

void ODBCConnContext::RemoveBackgroundFetch(IBackgroundFetch& background) {
    const std::lock_guard guard(background_lock_);
    const auto found = std::find(backgrounds_.begin(), backgrounds_.end(), &background);
    if (found != backgrounds_.end()) {
        backgrounds_.erase(found);
        background_count_.store(backgrounds_.size(), std::memory_order_release);
    }
}

void ODBCConnContext::StopOtherBackgroundFetches(const IBackgroundFetch* own) noexcept {
    if (background_count_.load(std::memory_order_acquire) == 0) {
        return;
    }
    const std::lock_guard guard(background_lock_);
    for (IBackgroundFetch* background : backgrounds_) {
        if (background != own) {
            background->StopFetching();
        }
    }
}

PostgresBlock ODBCConnContext::GetPostgresBlock() {
    if (postgres_session_ == nullptr) {
        return PostgresBlock::kUnknown;
    }
    StopOtherBackgroundFetches(nullptr);
    return PostgresBlockOf(postgres_session_);
}

void ODBCConnContext::EndTran(SQLSMALLINT completion_type) {
    Check(InDriver([&] { return Odbc().SQLEndTran(SQL_HANDLE_DBC, handle_.get(), completion_type); }));
    postgres_transaction_.NoteEnded();
}

void ODBCConnContext::GetConnectAttr(SQLINTEGER attribute, SQLPOINTER buffer, SQLINTEGER buffer_length,
                                     SQLINTEGER* out_length) {
    Check(InDriver([&] {
        return Odbc().SQLGetConnectAttrW(handle_.get(), attribute, buffer, buffer_length, out_length);
    }));
}

void ODBCConnContext::GetInfo16(SQLUSMALLINT info_type, std::uint16_t& value) {
    SQLUSMALLINT number = 0;
    Check(InDriver(
        [&] { return Odbc().SQLGetInfo(handle_.get(), info_type, &number, sizeof number, nullptr); }));
    value = number;
}

void* ODBCConnContext::GetDriverConnection() {
    SQLHDBC driver = nullptr;
    Check(InDriver(
        [&] { return Odbc().SQLGetInfo(handle_.get(), SQL_DRIVER_HDBC, &driver, sizeof driver, nullptr); }));
    return driver;
}

void ODBCConnContext::GetInfo32(SQLUSMALLINT info_type, std::uint32_t& value) {
    SQLUINTEGER number = 0;
    Check(InDriver(
        [&] { return Odbc().SQLGetInfo(handle_.get(), info_type, &number, sizeof number, nullptr); }));
    value = number;
}

bool ODBCConnContext::ReadsTextNarrowAsUtf8() {
    const int known = narrow_utf8_.load(std::memory_order_acquire);
    if (known >= 0) {
        return known == 1;
    }
    bool narrow = false;
    if (GetTextDialect() == TextDialect::kPsqlodbc && DriverLocaleIsUtf8()) {
        try {
            narrow = InDriver([&] { return NarrowTextIsUtf8(AllocateStatementHandle().get()); });
        } catch (const ErrorException&) {
            narrow = false;
        }
    }
    narrow_utf8_.store(narrow ? 1 : 0, std::memory_order_release);
    return narrow;
}

TextDialect ODBCConnContext::GetTextDialect() {
    const int known = text_dialect_.load(std::memory_order_acquire);
    if (known >= 0) {
        return static_cast<TextDialect>(known);
    }
    tavrin_wstring name;
    tavrin_wstring version;
    try {
        GetInfoString(SQL_DRIVER_NAME, name);
    } catch (const ErrorException& error) {
        // Unknown: taken for another driver.
        name = tavrin_wstring();
        if (GetLogger() != nullptr) {
            GetLogger()->LogWarning(kNamespace, kClass, "GetTextDialect",
                                    "The driver's name could not be read (%s).",
                                    error.GetMessageKey().GetAsUTF8().c_str());
        }
    }
    try {
        GetInfoString(SQL_DRIVER_VER, version);
    } catch (const ErrorException&) {
        version = tavrin_wstring();
    }
    const std::string driver = name.GetAsUTF8();
    const std::string driver_version = version.GetAsUTF8();
    const TextDialect dialect = TextDialectOfDriver(driver);
    int unknown = -1;
    // Statements of the connection may ask at once: the one that decides logs it, once per connection.
    if (text_dialect_.compare_exchange_strong(unknown, static_cast<int>(dialect),
                                              std::memory_order_acq_rel) &&
        GetLogger() != nullptr) {
        const TextDialectSource source = SourceOfTextDialect(dialect);
        GetLogger()->LogInfo(kNamespace, kClass, "GetTextDialect",
                             "Statement texts are read as the %s reading reads them, for the driver \"%s\" "
                             "of version \"%s\".",
                             source.reading, driver.c_str(), driver_version.c_str());
        if (!IsReadingsDriverVersion(dialect, driver_version)) {
            GetLogger()->LogWarning(kNamespace, kClass, "GetTextDialect",
                                    "The driver \"%s\" answers version \"%s\", not \"%s\" that the %s "
                                    "reading of statement texts was made from: a text within that reading's "
                                    "bounds may still be past this version's.",
                                    driver.c_str(), driver_version.c_str(), source.driver_version,
                                    source.reading);
        }
    }
    return static_cast<TextDialect>(text_dialect_.load(std::memory_order_acquire));
}

void ODBCConnContext::GetInfoString(SQLUSMALLINT info_type, tavrin_wstring& value) {
    SqlWCharBuffer buffer(kInfoCapacity);
    SQLSMALLINT byte_length = 0;
    // A text too long for the first buffer is read again whole, so its truncation is not worth a warning.
    Result first(this, GetWarningListener(), GetHandle(), false, nullptr);
    first.Check(InDriver([&] {
        return Odbc().SQLGetInfoW(handle_.get(), info_type, buffer.Get(),
                                  static_cast<SQLSMALLINT>(buffer.GetCapacityInBytes()), &byte_length);
    }));
    if (byte_length > 0 &&
        static_cast<std::size_t>(byte_length) + sizeof(SQLWCHAR) > buffer.GetCapacityInBytes()) {
        SqlWCharBuffer larger(static_cast<std::size_t>(byte_length) / sizeof(SQLWCHAR) + 1);
        const auto larger_capacity = static_cast<SQLSMALLINT>(
            std::min<std::size_t>(larger.GetCapacityInBytes(), std::numeric_limits<SQLSMALLINT>::max()));
        Check(InDriver([&] {
            return Odbc().SQLGetInfoW(handle_.get(), info_type, larger.Get(), larger_capacity, &byte_length);
        }));
        value = larger.ToWString(byte_length / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)));
        return;
    }
    value = buffer.ToWString(byte_length / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)));
}

void ODBCConnContext::NativeSql(const tavrin_wstring& sql, tavrin_wstring& native_sql) {
    if (wide_driver_) {
        NativeSqlWide(sql, native_sql);
    } else {
        NativeSqlNarrow(sql, native_sql);
    }
}

void ODBCConnContext::NativeSqlWide(const tavrin_wstring& sql, tavrin_wstring& native_sql) {
    SqlWCharBuffer text(sql);
    const std::u16string translated = Translate<SQLWCHAR>(
        text.Get(), text.GetLength(),
        [this](SQLWCHAR* input, SQLINTEGER length, SQLWCHAR* output, SQLINTEGER capacity,
               SQLINTEGER* reported, bool warn) {
            Result result(this, GetWarningListener(), GetHandle(), warn, nullptr);
            result.Check(InDriver([&] {
                return Odbc().SQLNativeSqlW(handle_.get(), input, length, output, capacity, reported);
            }));
        });
    Support::Platform::Require().GetWCharConverter().ConvertToWString(
        translated.data(), static_cast<Support::TextLength>(translated.size()), false, native_sql);
}

void ODBCConnContext::NativeSqlNarrow(const tavrin_wstring& sql, tavrin_wstring& native_sql) {
    SqlWCharBuffer::RequirePassable(sql, SqlWCharBuffer::Reach::kAnyCharacter);
    // Narrow text is in the application encoding; a character that it does not hold is refused rather
    // than replaced.
    const Support::EncodingId encoding = tavrin_wstring::GetAppCharEncoding();
    const std::string text = sql.GetAsString(encoding);
    if (tavrin_wstring(text.data(), static_cast<Support::TextLength>(text.size()), encoding) != sql) {
        throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                             tavrin_wstring(kBvnODBCStringInvalid), -1, -1);
    }
    const std::string translated = Translate<SQLCHAR>(
        reinterpret_cast<const SQLCHAR*>(text.data()), text.size(),
        [this](SQLCHAR* input, SQLINTEGER length, SQLCHAR* output, SQLINTEGER capacity, SQLINTEGER* reported,
               bool warn) {
            Result result(this, GetWarningListener(), GetHandle(), warn, nullptr);
            result.Check(InDriver([&] {
                return Odbc().SQLNativeSql(handle_.get(), input, length, output, capacity, reported);
            }));
        });
    native_sql =
        tavrin_wstring(translated.data(), static_cast<Support::TextLength>(translated.size()), encoding);
}

void ODBCConnContext::SetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length) {
    Check(
        InDriver([&] { return Odbc().SQLSetConnectAttrW(handle_.get(), attribute, value, string_length); }));
}

}  // namespace Tavrin::Brovane
