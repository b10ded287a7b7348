#include "Brovane/DiagnosticRecord.h"

#include <array>

#include "Brovane/SqlWCharBuffer.h"

namespace Tavrin::Brovane {
namespace {

// The message buffer of one record, in code units with the terminator.
constexpr std::size_t kMessageCapacity = 1024;

}  // namespace

DiagnosticRecord::DiagnosticRecord(bool odbc3, const ODBCHandle& handle) : odbc3_(odbc3), handle_(handle) {}

bool DiagnosticRecord::Next() {
    if (!handle_.IsValid() || next_record_ <= 0) {
        return false;
    }
    std::array<SQLWCHAR, 6> state{};
    SQLINTEGER native_error = 0;
    SqlWCharBuffer message(kMessageCapacity);
    SQLSMALLINT text_length = 0;
    const SQLRETURN code =
        Odbc().SQLGetDiagRecW(handle_.type, handle_.handle, next_record_, state.data(), &native_error,
                              message.Get(), static_cast<SQLSMALLINT>(message.GetCapacity()), &text_length);
    if (code != SQL_SUCCESS && code != SQL_SUCCESS_WITH_INFO) {
        return false;
    }
    next_record_ = next_record_ == kLastRecordNumber ? 0 : static_cast<SQLSMALLINT>(next_record_ + 1);

    // The SQLSTATE buffer holds five characters and the terminator, which is not part of the state.
    sql_state_.clear();
    for (std::size_t i = 0; i + 1 < state.size() && state[i] != 0; ++i) {
        sql_state_.push_back(state[i] < 0x80 ? static_cast<char>(state[i]) : '?');
    }
    native_error_ = native_error;
    message_ = message.ToWString(text_length);
    return true;
}

std::optional<ODBC3SqlStateRow> DiagnosticRecord::MapState() const {
    const std::string_view state = odbc3_ ? std::string_view(sql_state_) : TranslateODBC2SqlState(sql_state_);
    return FindODBC3SqlState(state);
}

}  // namespace Tavrin::Brovane
