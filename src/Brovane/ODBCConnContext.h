#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brovane/DriverMemory.h"
#include "Brovane/EmbeddedSqlite.h"
#include "Brovane/ODBCContext.h"
#include "Brovane/PostgresSession.h"
#include "Brovane/PostgresTransaction.h"
#include "Brovane/SqlWCharBuffer.h"
#include "Brovane/TextReading/DriverTextReading.h"
#include "Support/ResourceBounds.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {

class IBackgroundFetch;
class IConnectionStatement;

/// The connection handle of one bridge connection and the wrappers of the ODBC functions called on it.
/// Failures raise ErrorException (see Result); warnings go to the listener. Used by the worker that serves
/// the connection's request.
/// On a data source other than SQLite, what the driver allocates for the connection counts on its tally
/// (DriverMemory) in every call on it and its statements; when it holds past the client's share with no
/// statement to end, the connection is closed and the call throws "BvnDriverConnectionMemoryTooLarge".
class ODBCConnContext final : public ODBCContext {
public:
    /// Allocates a connection handle under the process's environment handle; throws when that fails.
    ODBCConnContext(Support::IWarningListener* listener, Support::ILogger* logger,
                    std::int32_t data_source_type);
    /// Frees the connection handle. A connection still open is rolled back and closed first, quietly, so
    /// that neither the handle nor the data source's session is left behind; a failure to free is posted
    /// to the listener and logged, never thrown.
    ~ODBCConnContext() override;

    ODBCHandle GetHandle() const { return RecordOf(handle_); }
    std::int32_t GetDataSourceType() const { return data_source_type_; }
    /// True between a successful DriverConnect and a successful Disconnect.
    bool IsConnected() const { return connected_; }

    ODBCHandlePtr AllocateStatementHandle();
    void Disconnect();
    /// The login time-out that DriverConnect gives the driver unless SetLoginTimeout chose another: the
    /// PostgreSQL driver waits for a data source that does not answer without one.
    static constexpr std::chrono::seconds kDefaultDriverLoginTimeout{15};

    /// Connects with SQLDriverConnectW. On SQL_NEED_DATA the completed text is returned; otherwise the
    /// ODBC 3 flag is set from SQL_DRIVER_ODBC_VER (false when the version contains "2.").
    /// Connects of several threads overlap. The driver's locale calls in it go through the process's own
    /// setlocale and leave the process's locale as it is (DriverLocale.h). The connection's login time-out
    /// goes to the driver (a driver that refuses it is not held to it).
    /// Throws "BvnODBCStringTrunc" for a connection string of more than 31743 code units.
    void DriverConnect(SQLHWND window, const Support::tavrin_wstring& connection_string,
                       Support::tavrin_wstring& completed, SQLUSMALLINT completion);
    /// The connection string the driver completed at the last successful DriverConnect (what it read from
    /// the data source's entry included), its passwords masked; empty before.
    const Support::tavrin_wstring& GetCompletedConnectionString() const { return completed_; }
    /// Before DriverConnect: the login time-out, whole seconds from 1 up.
    void SetLoginTimeout(std::chrono::seconds timeout) { login_timeout_ = timeout; }
    /// SQL_COMMIT (0) or SQL_ROLLBACK (1).
    void EndTran(SQLSMALLINT completion_type);
    /// What the bridge knows of the transaction on a PostgreSQL connection (PostgresTransaction.h): the
    /// statements note the client's texts that control a block, EndTran its end.
    PostgresTransaction& GetPostgresTransaction() { return postgres_transaction_; }
    /// The libpq connection under PostgreSQL's driver (PostgresSession.h), learned at the connect; null on
    /// another driver, before the connect and after the disconnect.
    PostgresSession GetPostgresSession() const { return postgres_session_; }
    /// What PostgreSQL holds for the connection, asked of libpq once every background fetch of the
    /// connection has stopped (no call of the driver's then runs on it): kUnknown on another driver.
    PostgresBlock GetPostgresBlock();
    /// The background fetches of the connection's statements (IBackgroundFetch), kept on PostgreSQL's
    /// driver only: its savepoint around each call (_EXEC_SVP_...) and the knowledge of it are the
    /// connection's, and a fetch of one statement on another thread between the savepoint and the end of
    /// another statement's call leaves an error of either untaken back, the transaction aborted.
    void AddBackgroundFetch(IBackgroundFetch& background);
    void RemoveBackgroundFetch(IBackgroundFetch& background);
    /// Before a statement's driver call: stops every kept background fetch but the statement's own (own
    /// may be null), waiting until each made its last call. Its rows stay with its reader. Never throws.
    /// It waits holding the list's lock, so that no fetch is removed and destroyed meanwhile: a fetch's
    /// thread never takes that lock (its fetches and reads stop no fetch, and the diagnostics a stop
    /// saves are read off the handle), so each wait ends with that thread's call under way.
    void StopOtherBackgroundFetches(const IBackgroundFetch* own) noexcept;
    void GetConnectAttr(SQLINTEGER attribute, SQLPOINTER buffer, SQLINTEGER buffer_length,
                        SQLINTEGER* out_length);
    /// Numeric information of 16 and 32 bits (narrow SQLGetInfo: no text is involved).
    void GetInfo16(SQLUSMALLINT info_type, std::uint16_t& value);
    void GetInfo32(SQLUSMALLINT info_type, std::uint32_t& value);
    /// The driver's own connection handle under the driver manager's (SQL_DRIVER_HDBC).
    void* GetDriverConnection();
    /// Text information through SQLGetInfoW, of any length.
    void GetInfoString(SQLUSMALLINT info_type, Support::tavrin_wstring& value);
    /// True for a driver known to wrap a stored integer beyond the range of a narrower C type without a
    /// word (SQLite's, which keeps any integer in any column), told by its SQL_DRIVER_NAME; asked once.
    bool WrapsNarrowIntegers() { return GetTextDialect() == TextDialect::kSqliteOdbc; }
    /// Whose reading of a statement text this connection's driver follows (DriverTextReading.h), told by
    /// its SQL_DRIVER_NAME; asked once, and logged with the driver's name and SQL_DRIVER_VER (a warning
    /// when that is not the version the reading was made from).
    TextDialect GetTextDialect();
    /// True when the driver's narrow reading of text is, byte for byte, the UTF-8 form of its wide reading,
    /// so that a long text can be read narrow in pieces and re-encoded by the reader: PostgreSQL's driver
    /// converts the whole rest of a value to UTF-16 at the first wide read and holds that until the value is
    /// read, while its narrow reading of a client encoding equal to the locale's is the value as received.
    /// Whether it is depends on the driver's settings and the environment's locale, so it is seen on a
    /// text of the driver's own once per connection: a statement of its own reads characters of one to
    /// four bytes narrow and wide. The driver's locale must name UTF-8 too (PGCLIENTENCODING, else the
    /// environment's LC_CTYPE): under another it converts a narrow value whole through wide characters.
    /// Any other driver, a database not in UTF-8, and a failed query (it reports nothing) answer false.
    bool ReadsTextNarrowAsUtf8();
    /// The driver's native form of an SQL text, of any length: through SQLNativeSqlW, or through
    /// SQLNativeSql in the application encoding for a driver without wide functions. Throws
    /// "BvnODBCStringInvalid" for a text that cannot be passed to the driver.
    void NativeSql(const Support::tavrin_wstring& sql, Support::tavrin_wstring& native_sql);
    /// Which characters the wide calls of this connection can carry to its driver: the basic plane only
    /// when the driver has no wide functions and the driver manager converts for it. Known once connected.
    SqlWCharBuffer::Reach GetWideReach() const {
        return wide_driver_ ? SqlWCharBuffer::Reach::kAnyCharacter : SqlWCharBuffer::Reach::kBasicPlane;
    }
    void SetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);
    /// The data-source connection's tally, on which its statements count the bytes of their stored result
    /// sets; null until one is given: they then count on the process's server tally alone.
    const std::shared_ptr<Support::ResourceTally>& GetResourceTally() const { return tally_; }
    /// SQLite's database handle that the driver opened for this connection (learned on the connecting
    /// thread); null for a driver of another data source, and before the connect and after the disconnect.
    SqliteDatabase GetSqliteDatabase() const;
    /// Any thread: interrupts SQLite's database handle of the connection, which ends whatever statement
    /// runs on it, allocating or not; false, with nothing done, when the connection has none.
    bool InterruptSqlite();
    /// After a driver call of the connection failed: when the data source is SQLite, the connection is in
    /// manual-commit mode and SQLite has no transaction open (it rolls a transaction back on its own after
    /// some errors: out of memory, an interrupted change, a full disk), the driver's belief in an open
    /// transaction is brought back in line, so that no later statement is committed before the client
    /// commits. True when the driver believed a transaction open that SQLite had ended. Never throws.
    bool MendSqliteTransaction();
    /// Before any statement stores results.
    void SetResourceTally(std::shared_ptr<Support::ResourceTally> tally) { tally_ = std::move(tally); }
    /// What counts the driver's memory for the connection: null for SQLite's driver and before the connect.
    DriverMemory* GetDriverMemory() const { return memory_.get(); }
    /// After a call on the connection or a statement's refusal: when the connection holds past a bound of
    /// the driver's memory with no statement to end (DriverMemory::TakeConnectionRefusal), or after the
    /// statement's refusal (refused) the driver answers that the connection is dead (libpq drops it when
    /// its input buffer is refused the growth a message needs), its statements' handles are freed, the
    /// connection rolled back and closed, and "BvnDriverConnectionMemoryTooLarge" thrown. On the
    /// connection's worker.
    void ThrowIfPastDriverMemory(const Support::BoundRefusal* refused = nullptr);
    /// Past the server's bound of the driver's memory, a connection with no call under way that holds the
    /// most is chosen to give it back: request is then called from another thread, so that the
    /// connection's own worker calls GiveBackHeldMemory between its requests. Kept for the connect.
    void SetReleaseRequest(std::function<void()> request);
    /// On the connection's worker, between requests: when the connection was chosen so (and its call has
    /// not closed it since, nor has the server come back within its bound), its statements' handles are
    /// freed, the connection rolled back and closed; its next call throws
    /// "BvnDriverConnectionMemoryTooLarge", later ones answer as after any such close. True when it closed
    /// it. Never throws.
    bool GiveBackHeldMemory() noexcept;
    /// Throws the error of a close by GiveBackHeldMemory that the client has not been told of, once; after
    /// that, and after any close for the driver's memory, "BvnDriverConnectionClosedForMemory" naming why,
    /// for as long as the connection stays closed.
    void ThrowIfClosedForMemory();
    /// The statement contexts on the connection, whose handles go when it is closed for its memory.
    void AddStatement(IConnectionStatement& statement);
    void RemoveStatement(IConnectionStatement& statement);
    /// The bounds its statements meet: the tally's, else the process's.
    Support::ResourceBounds& GetResourceBounds() const {
        return tally_ != nullptr ? tally_->GetBounds() : Support::ResourceBounds::Process();
    }

private:
    /// Hands the code to a Result with this context's listener; throws for failures.
    void Check(SQLRETURN code);
    /// Frees the statements' handles, rolls the connection back and closes it, logs why, and answers the
    /// error that tells the client.
    Support::ErrorException CloseForMemory(const Support::BoundRefusal& refusal,
                                           DriverMemory::CloseCause cause);
    /// Runs a call of the connection with the driver's allocations counted, then ThrowIfPastDriverMemory.
    template <typename DriverCall>
    auto InDriver(DriverCall&& call);
    void NativeSqlWide(const Support::tavrin_wstring& sql, Support::tavrin_wstring& native_sql);
    void NativeSqlNarrow(const Support::tavrin_wstring& sql, Support::tavrin_wstring& native_sql);

    ODBCHandlePtr handle_;
    std::int32_t data_source_type_;
    bool connected_ = false;
    std::chrono::seconds login_timeout_ = kDefaultDriverLoginTimeout;
    // The driver has its own wide functions (the driver manager hands wide text straight through).
    bool wide_driver_ = true;
    // GetTextDialect: -1 before it is asked; the statements of the connection may ask at once.
    std::atomic<int> text_dialect_{-1};
    // ReadsTextNarrowAsUtf8: -1 before it is asked.
    std::atomic<int> narrow_utf8_{-1};
    std::shared_ptr<Support::ResourceTally> tally_;
    Support::tavrin_wstring completed_;
    PostgresTransaction postgres_transaction_;
    PostgresSession postgres_session_ = nullptr;
    // AddBackgroundFetch: the count is read without the lock before each driver call.
    std::atomic<std::size_t> background_count_{0};
    std::mutex background_lock_;
    std::vector<IBackgroundFetch*> backgrounds_;
    // Guards the SQLite handle against a cancel from another thread while the connection closes it.
    mutable std::mutex sqlite_lock_;
    SqliteDatabase sqlite_ = nullptr;
    std::unique_ptr<DriverMemory> memory_;
    std::function<void()> release_request_;
    // The error of a close by GiveBackHeldMemory, until a call throws it.
    std::atomic<bool> closed_for_memory_{false};
    std::mutex closed_lock_;
    std::optional<Support::ErrorException> closed_error_;
    // Why the connection was closed for its driver's memory; empty while it was not.
    std::string closed_why_;
    std::mutex statements_lock_;
    std::vector<IConnectionStatement*> statements_;
};

}  // namespace Tavrin::Brovane
