/*
 * Reads diagnostic records one at a time, from a live ODBC handle or from a saved list, and gives
 * their SQLSTATEs in ODBC 3 form. Next fills the fields that the getters and MapState read, so
 * they describe a record only after it has returned true. Save keeps the states untranslated, so a
 * later walk over its list needs the same odbc3 flag.
 */
#include "Brovane/DiagnosticRecord.h"

#include <array>

#include "Brovane/SqlWCharBuffer.h"

namespace Tavrin::Brovane {
namespace {

// The message buffer of one record, in code units with the terminator.
constexpr std::size_t kMessageCapacity = 1024;

}  // namespace

DiagnosticRecord::DiagnosticRecord(bool odbc3, const ODBCHandle& handle) : odbc3_(odbc3), handle_(handle) {}

// Only the address of the list is kept, so the list must live as long as this object walks it.
DiagnosticRecord::DiagnosticRecord(bool odbc3, const SavedDiagnostics& saved)
    : odbc3_(odbc3), saved_(&saved) {}

SavedDiagnostics DiagnosticRecord::Save(bool odbc3, const ODBCHandle& handle) {
    SavedDiagnostics saved;
    DiagnosticRecord record(odbc3, handle);
    while (record.Next()) {
        saved.push_back({record.sql_state_, record.native_error_, record.message_});
    }
    return saved;
}

bool DiagnosticRecord::Next() {
    if (saved_ != nullptr) {
        // Record numbers start at 1 and the list at 0.
        const auto index = static_cast<std::size_t>(next_record_ - 1);
        if (next_record_ <= 0 || index >= saved_->size()) {
            return false;
        }
        ++next_record_;
        sql_state_ = (*saved_)[index].sql_state;
        native_error_ = (*saved_)[index].native_error;
        message_ = (*saved_)[index].message;
        return true;
    }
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
    // SQL_SUCCESS_WITH_INFO also covers a message cut to fit the buffer; the record still counts.
    if (code != SQL_SUCCESS && code != SQL_SUCCESS_WITH_INFO) {
        return false;
    }
    // After record 32767 the number becomes 0, which the check above takes as the end, instead of
    // overflowing its 16 bits.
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

// For an ODBC 3 source the view points into sql_state_, so it must not be used after the next call
// of Next.
std::string_view DiagnosticRecord::GetODBC3SqlState() const {
    return odbc3_ ? std::string_view(sql_state_) : TranslateODBC2SqlState(sql_state_);
}

std::optional<ODBC3SqlStateRow> DiagnosticRecord::MapState() const { return FindODBC3SqlState(GetODBC3SqlState()); }

}  // namespace Tavrin::Brovane
