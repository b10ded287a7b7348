#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brovane/OdbcFunctions.h"

namespace Tavrin::Brovane::Testing {

/// Diagnostic records that no real driver gives on demand, served by a stand-in for SQLGetDiagRecW.
/// Install Table() (the driver manager's functions with that one replaced) with ScopedOdbcFunctions.
struct FakeDiagnostics {
    struct Record {
        Record(std::string state, SQLINTEGER native, std::u16string message,
               std::optional<SQLSMALLINT> reported = std::nullopt)
            : sql_state(std::move(state)),
              native_error(native),
              text(std::move(message)),
              reported_length(reported) {}

        std::string sql_state;
        SQLINTEGER native_error = 0;
        std::u16string text;
        // The text length reported to the caller, when it is not the true one.
        std::optional<SQLSMALLINT> reported_length;
    };

    static inline std::vector<Record> records;
    // Serves records[0] for every record number, without end.
    static inline bool endless = false;
    static inline int calls = 0;

    static void Reset() {
        records.clear();
        endless = false;
        calls = 0;
    }

    static SQLRETURN SQL_API GetDiagRecW(SQLSMALLINT, SQLHANDLE, SQLSMALLINT number, SQLWCHAR* state,
                                         SQLINTEGER* native_error, SQLWCHAR* text, SQLSMALLINT capacity,
                                         SQLSMALLINT* length) {
        ++calls;
        if (number < 1 || (!endless && static_cast<std::size_t>(number) > records.size()) ||
            records.empty()) {
            return SQL_NO_DATA;
        }
        const Record& record = endless ? records.front() : records[static_cast<std::size_t>(number) - 1];
        std::fill_n(state, 6, SQLWCHAR{0});
        for (std::size_t i = 0; i < record.sql_state.size() && i < 5; ++i) {
            state[i] = static_cast<SQLWCHAR>(static_cast<unsigned char>(record.sql_state[i]));
        }
        *native_error = record.native_error;
        const std::size_t copied =
            std::min<std::size_t>(record.text.size(), static_cast<std::size_t>(capacity) - 1);
        std::copy_n(record.text.begin(), copied, text);
        text[copied] = 0;
        *length = record.reported_length.value_or(static_cast<SQLSMALLINT>(record.text.size()));
        return copied < record.text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }

    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLGetDiagRecW = &GetDiagRecW;
            return functions;
        }();
        return table;
    }
};

}  // namespace Tavrin::Brovane::Testing
