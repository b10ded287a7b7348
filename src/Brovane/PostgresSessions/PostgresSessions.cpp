// The program's PQconnectdbParams: linked as an object into every program that links the bridge and
// exported from it (--export-dynamic-symbol), so that PostgreSQL's driver, which the driver manager loads,
// calls it instead of libpq's. It calls libpq's and shows the connection to the thread's catch. See
// PostgresSession.h.

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "Brovane/PostgresSession.h"

namespace {

using ConnectFunction = void* (*)(const char* const*, const char* const*, int);
using StatusFunction = int (*)(const void*);
using ExecFunction = void* (*)(void*, const char*);
using PrepareFunction = void* (*)(void*, const char*, const char*, int, const unsigned int*);
using ResultStatusFunction = int (*)(const void*);
using ErrorFieldFunction = char* (*)(const void*, int);
using ClearFunction = void (*)(void*);
using ParameterStatusFunction = const char* (*)(const void*, const char*);

// libpq's PQTransactionStatusType.
constexpr int kTransactionIdle = 0;
constexpr int kTransactionInBlock = 2;
constexpr int kTransactionInError = 3;

// libpq's PGRES_COMMAND_OK and PG_DIAG_SQLSTATE, PG_DIAG_MESSAGE_PRIMARY.
constexpr int kCommandOk = 1;
constexpr int kFieldSqlState = 'C';
constexpr int kFieldMessage = 'M';

constexpr const char* kLibpq = "libpq.so.5";
// PostgresParse prepares the unnamed statement, which the driver parses anew before each use of its own.
constexpr const char* kParsed = "";

// libpq as the driver loaded it (only the driver's dependency, outside the program's own scope, which a
// lookup of the next definition would not search); null while it is not loaded.
void* LoadedLibpq() {
    return dlopen(kLibpq, RTLD_NOW | RTLD_NOLOAD);
}

thread_local Tavrin::Brovane::PostgresSessionCatch* t_catch = nullptr;

// libpq's calls, found once libpq is loaded; null members when one is missing.
struct Libpq {
    StatusFunction transaction_status = nullptr;
    ExecFunction exec = nullptr;
    PrepareFunction prepare = nullptr;
    ResultStatusFunction result_status = nullptr;
    ErrorFieldFunction error_field = nullptr;
    ClearFunction clear = nullptr;
    ParameterStatusFunction parameter_status = nullptr;

    bool Complete() const {
        return transaction_status != nullptr && exec != nullptr && prepare != nullptr &&
               result_status != nullptr && error_field != nullptr && clear != nullptr &&
               parameter_status != nullptr;
    }
};

// Only asked with a session, which libpq opened: it is loaded by then.
const Libpq& Functions() {
    static const Libpq functions = [] {
        Libpq found;
        void* library = LoadedLibpq();
        if (library == nullptr) {
            return found;
        }
        found.transaction_status = reinterpret_cast<StatusFunction>(dlsym(library, "PQtransactionStatus"));
        found.exec = reinterpret_cast<ExecFunction>(dlsym(library, "PQexec"));
        found.prepare = reinterpret_cast<PrepareFunction>(dlsym(library, "PQprepare"));
        found.result_status = reinterpret_cast<ResultStatusFunction>(dlsym(library, "PQresultStatus"));
        found.error_field = reinterpret_cast<ErrorFieldFunction>(dlsym(library, "PQresultErrorField"));
        found.clear = reinterpret_cast<ClearFunction>(dlsym(library, "PQclear"));
        found.parameter_status =
            reinterpret_cast<ParameterStatusFunction>(dlsym(library, "PQparameterStatus"));
        return found.Complete() ? found : Libpq();
    }();
    return functions;
}

// Runs the command; its result, or null.
void* Exec(void* session, const char* command) {
    return Functions().exec(session, command);
}

}  // namespace

namespace Tavrin::Brovane {

struct PostgresSessionCatchAccess {
    static void Learn(void* session) {
        if (t_catch != nullptr) {
            t_catch->session_ = session;
        }
    }
};

PostgresSessionCatch::PostgresSessionCatch() noexcept : previous_(t_catch) { t_catch = this; }

PostgresSessionCatch::~PostgresSessionCatch() { t_catch = previous_; }

PostgresBlock PostgresBlockOf(PostgresSession session) noexcept {
    if (session == nullptr) {
        return PostgresBlock::kUnknown;
    }
    const Libpq& libpq = Functions();
    if (libpq.transaction_status == nullptr) {
        return PostgresBlock::kUnknown;
    }
    switch (libpq.transaction_status(session)) {
        case kTransactionIdle:
            return PostgresBlock::kNone;
        case kTransactionInBlock:
            return PostgresBlock::kOpen;
        case kTransactionInError:
            return PostgresBlock::kAborted;
        default:
            return PostgresBlock::kUnknown;
    }
}

bool PostgresRun(PostgresSession session, const char* command) noexcept {
    const Libpq& libpq = Functions();
    if (session == nullptr || libpq.exec == nullptr) {
        return false;
    }
    void* result = Exec(session, command);
    const bool ok = result != nullptr && libpq.result_status(result) == kCommandOk;
    libpq.clear(result);
    return ok;
}

std::optional<PostgresRefusal> PostgresParse(PostgresSession session, const std::string& text) noexcept {
    const Libpq& libpq = Functions();
    if (session == nullptr || libpq.prepare == nullptr) {
        return std::nullopt;
    }
    const char* encoding = libpq.parameter_status(session, "client_encoding");
    if (encoding == nullptr || std::strcmp(encoding, "UTF8") != 0) {
        return std::nullopt;
    }
    void* result = libpq.prepare(session, kParsed, text.c_str(), 0, nullptr);
    if (result != nullptr && libpq.result_status(result) == kCommandOk) {
        libpq.clear(result);
        return std::nullopt;
    }
    std::optional<PostgresRefusal> refusal;
    try {
        const char* state = result != nullptr ? libpq.error_field(result, kFieldSqlState) : nullptr;
        const char* message = result != nullptr ? libpq.error_field(result, kFieldMessage) : nullptr;
        refusal = PostgresRefusal{state != nullptr ? state : "HY000", message != nullptr ? message : ""};
    } catch (const std::bad_alloc&) {
        refusal = PostgresRefusal();
    }
    libpq.clear(result);
    return refusal;
}

}  // namespace Tavrin::Brovane

extern "C" __attribute__((visibility("default"))) void* PQconnectdbParams(const char* const* keywords,
                                                                           const char* const* values,
                                                                           int expand_dbname) {
    // Called by a library that links libpq, so libpq is loaded; its own definition is found in it.
    void* library = LoadedLibpq();
    const auto libpq =
        library == nullptr ? nullptr : reinterpret_cast<ConnectFunction>(dlsym(library, "PQconnectdbParams"));
    if (libpq == nullptr) {
        return nullptr;
    }
    void* session = libpq(keywords, values, expand_dbname);
    Tavrin::Brovane::PostgresSessionCatchAccess::Learn(session);
    return session;
}
