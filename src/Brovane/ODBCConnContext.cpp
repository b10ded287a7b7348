#include "Brovane/ODBCConnContext.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/ODBCEnvironment.h"
#include "Brovane/Result.h"
#include "Brovane/SqlWCharBuffer.h"
#include "Support/DriverServices.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/IWarningListener.h"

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

Support::IMessageSource* MessageSource() {
    Support::IDriverServices* driver = Support::DriverServices::Get();
    return driver == nullptr ? nullptr : driver->GetMessageSource();
}

}  // namespace

ODBCConnContext::ODBCConnContext(Support::IWarningListener* listener, Support::ILogger* logger,
                                 std::int32_t data_source_type)
    : ODBCContext(listener, logger),
      handle_(AllocateHandle(SQL_HANDLE_DBC, GetODBCEnvironment())),
      data_source_type_(data_source_type) {}

ODBCConnContext::~ODBCConnContext() {
    if (connected_) {
        // Freeing an open connection fails (HY010) and would strand it; an unfinished transaction would
        // make the disconnect fail (25000), so it is rolled back first. Their own failures show in the free.
        (void)Odbc().SQLEndTran(SQL_HANDLE_DBC, handle_.get(), SQL_ROLLBACK);
        (void)Odbc().SQLDisconnect(handle_.get());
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
                listener->PostError(ErrorException(true, error.GetDiagState(), error.GetSqlState(), native_error,
                                                   error.GetMessageText(source, locale), error.GetRowNumber(),
                                                   error.GetColumnNumber()));
            }
            throw;
        }
    });
}

void ODBCConnContext::Check(SQLRETURN code) {
    Result result(this, GetWarningListener(), GetHandle(), true, nullptr);
    result.Check(code);
}

ODBCHandlePtr ODBCConnContext::AllocateStatementHandle() {
    return AllocateHandle(SQL_HANDLE_STMT, GetHandle());
}

void ODBCConnContext::Disconnect() {
    Check(Odbc().SQLDisconnect(handle_.get()));
    connected_ = false;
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
    const SQLRETURN code =
        Odbc().SQLDriverConnectW(handle_.get(), window, input.Get(), input.GetLength16(), output.Get(),
                                 static_cast<SQLSMALLINT>(output.GetCapacity()), &output_length, completion);
    Check(code);
    if (code == SQL_NEED_DATA) {
        completed = output.ToWString(output_length);
        return;
    }
    connected_ = code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
    tavrin_wstring version;
    GetInfoString(SQL_DRIVER_ODBC_VER, version);
    SetODBC3(version.Find(tavrin_wstring(u"2.")) < 0);
}

void ODBCConnContext::EndTran(SQLSMALLINT completion_type) {
    Check(Odbc().SQLEndTran(SQL_HANDLE_DBC, handle_.get(), completion_type));
}

void ODBCConnContext::GetConnectAttr(SQLINTEGER attribute, SQLPOINTER buffer, SQLINTEGER buffer_length,
                                     SQLINTEGER* out_length) {
    Check(Odbc().SQLGetConnectAttrW(handle_.get(), attribute, buffer, buffer_length, out_length));
}

void ODBCConnContext::GetInfo16(SQLUSMALLINT info_type, std::uint16_t& value) {
    SQLUSMALLINT number = 0;
    Check(Odbc().SQLGetInfo(handle_.get(), info_type, &number, sizeof number, nullptr));
    value = number;
}

void ODBCConnContext::GetInfo32(SQLUSMALLINT info_type, std::uint32_t& value) {
    SQLUINTEGER number = 0;
    Check(Odbc().SQLGetInfo(handle_.get(), info_type, &number, sizeof number, nullptr));
    value = number;
}

bool ODBCConnContext::WrapsNarrowIntegers() {
    int known = wraps_narrow_integers_.load(std::memory_order_relaxed);
    if (known < 0) {
        tavrin_wstring name;
        try {
            GetInfoString(SQL_DRIVER_NAME, name);
        } catch (const ErrorException&) {
            name = tavrin_wstring();
        }
        std::string file = name.GetAsUTF8();
        std::ranges::transform(file, file.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        known = file.find("sqlite") != std::string::npos ? 1 : 0;
        wraps_narrow_integers_.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

void ODBCConnContext::GetInfoString(SQLUSMALLINT info_type, tavrin_wstring& value) {
    SqlWCharBuffer buffer(kInfoCapacity);
    SQLSMALLINT byte_length = 0;
    // A text too long for the first buffer is read again whole, so its truncation is not worth a warning.
    Result first(this, GetWarningListener(), GetHandle(), false, nullptr);
    first.Check(Odbc().SQLGetInfoW(handle_.get(), info_type, buffer.Get(),
                                   static_cast<SQLSMALLINT>(buffer.GetCapacityInBytes()), &byte_length));
    if (byte_length > 0 &&
        static_cast<std::size_t>(byte_length) + sizeof(SQLWCHAR) > buffer.GetCapacityInBytes()) {
        SqlWCharBuffer larger(static_cast<std::size_t>(byte_length) / sizeof(SQLWCHAR) + 1);
        const auto larger_capacity = static_cast<SQLSMALLINT>(
            std::min<std::size_t>(larger.GetCapacityInBytes(), std::numeric_limits<SQLSMALLINT>::max()));
        Check(Odbc().SQLGetInfoW(handle_.get(), info_type, larger.Get(), larger_capacity, &byte_length));
        value = larger.ToWString(byte_length / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)));
        return;
    }
    value = buffer.ToWString(byte_length / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)));
}

void ODBCConnContext::NativeSql(const tavrin_wstring& sql, tavrin_wstring& native_sql) {
    SqlWCharBuffer text(sql);
    // The SQLite driver copies the text without ending the copy and writes the terminator into the input
    // at the output's capacity instead. The input therefore carries two zero units of its own, and the
    // output has room for the text and one of them: the copy ends, and the stray write lands on padding.
    constexpr std::size_t kPadding = 2;
    std::vector<SQLWCHAR> input(text.GetLength() + kPadding, 0);
    std::copy_n(text.Get(), text.GetLength(), input.begin());
    constexpr std::size_t kMaxUnits = std::numeric_limits<SQLINTEGER>::max();
    if (input.size() >= kMaxUnits) {
        throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                             tavrin_wstring(kBvnODBCStringTrunc), -1, -1);
    }
    const auto input_units = static_cast<SQLINTEGER>(input.size());
    SqlWCharBuffer output(input.size());
    SQLINTEGER units = 0;
    // A translation that grew is asked for again whole, so the first call's truncation is not worth a
    // warning.
    Result first(this, GetWarningListener(), GetHandle(), false, nullptr);
    first.Check(Odbc().SQLNativeSqlW(handle_.get(), input.data(), input_units, output.Get(),
                                     static_cast<SQLINTEGER>(output.GetCapacity()), &units));
    SqlWCharBuffer* result = &output;
    std::unique_ptr<SqlWCharBuffer> larger;
    if (units > 0 && static_cast<std::size_t>(units) >= output.GetCapacity() &&
        static_cast<std::size_t>(units) < kMaxUnits) {
        larger = std::make_unique<SqlWCharBuffer>(static_cast<std::size_t>(units) + 1);
        Check(Odbc().SQLNativeSqlW(handle_.get(), input.data(), input_units, larger->Get(),
                                   static_cast<SQLINTEGER>(larger->GetCapacity()), &units));
        result = larger.get();
    }
    // The padding is no part of the text, whether the driver counted it or not.
    const SQLWCHAR* begin = result->Get();
    const std::size_t counted =
        std::min(static_cast<std::size_t>(std::max<SQLINTEGER>(units, 0)), result->GetCapacity() - 1);
    native_sql = result->ToWString(static_cast<std::int64_t>(std::find(begin, begin + counted, 0) - begin));
}

void ODBCConnContext::SetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length) {
    Check(Odbc().SQLSetConnectAttrW(handle_.get(), attribute, value, string_length));
}

}  // namespace Tavrin::Brovane
