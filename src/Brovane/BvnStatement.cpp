/*
 * Maps three statement properties onto ODBC statement attributes and keeps the ODBC statement
 * context behind them. Reads try the cache first, then the driver, and take the result's type from
 * the base class's value for the same key; writes go to the driver first and then into the cache.
 * The context is created on first use or replaced when a listener is registered, which also
 * empties the cache, because its entries describe one handle. Nothing here takes a lock, so calls
 * on one statement must not overlap.
 */
#include "Brovane/BvnStatement.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "Brovane/BvnConnection.h"
#include "Brovane/BvnDataEngine.h"
#include "Brovane/BvnMessages.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/NumberConverter.h"
#include "Support/SupportError.h"

namespace Tavrin::Brovane {
namespace {

using Support::AttributeData;
using Support::ErrorException;
using Support::SharedAttributeData;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnStatement";

constexpr SQLINTEGER kAttributeBufferBytes = 512;

struct StatementAttributeRow {
    std::int32_t key;
    SQLINTEGER attribute;
};

// Statement properties that are ODBC statement attributes.
constexpr std::array kStatementAttributes{
    StatementAttributeRow{1, SQL_ATTR_MAX_LENGTH},
    StatementAttributeRow{2, SQL_ATTR_MAX_ROWS},
    StatementAttributeRow{3, SQL_ATTR_QUERY_TIMEOUT},
};

std::optional<SQLINTEGER> FindStatementAttribute(std::int32_t key) {
    for (const auto& row : kStatementAttributes) {
        if (row.key == key) {
            return row.attribute;
        }
    }
    return std::nullopt;
}

[[noreturn]] void ThrowBridgeError(const char* message_key, std::int32_t key) {
    throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge, tavrin_wstring(message_key),
                         {Support::NumberConverter::ConvertInt32ToWString(key)}, -1, -1);
}

}  // namespace

BvnStatement::BvnStatement(BvnConnection& connection, ODBCConnContext& conn_context)
    : LumoStatement(connection, true), connection_(connection), conn_context_(conn_context) {
    GetLog()->LogFunctionEntry(kNamespace, kClass, "BvnStatement");
}

// Defined here because the header only forward-declares ODBCStmtContext, which unique_ptr needs
// complete to delete it.
BvnStatement::~BvnStatement() {
    cache_.clear();
    stmt_context_.reset();
}

std::unique_ptr<Lumo::IDataEngine> BvnStatement::CreateDataEngine() {
    GetLog()->LogFunctionEntry(kNamespace, kClass, "CreateDataEngine");
    return std::make_unique<BvnDataEngine>(*this);
}

ODBCStmtContext& BvnStatement::GetStmtContext() const {
    if (!stmt_context_) {
        stmt_context_ = std::make_unique<ODBCStmtContext>(conn_context_, nullptr, connection_.GetLog());
    }
    return *stmt_context_;
}

// References obtained earlier from GetStmtContext dangle after this call, so callers must fetch
// the context again.
void BvnStatement::RegisterWarningListener(Support::IWarningListener* listener) {
    LumoStatement::RegisterWarningListener(listener);
    // The old handle goes first, so that a driver with few statement handles has one to give. The new
    // one starts with the driver's attribute values, so nothing cached for the old one holds.
    cache_.clear();
    stmt_context_.reset();
    stmt_context_ = std::make_unique<ODBCStmtContext>(conn_context_, listener, connection_.GetLog());
}

SharedAttributeData BvnStatement::GetProperty(std::int32_t key) const {
    if (const auto cached = cache_.find(key); cached != cache_.end()) {
        return cached->second;
    }
    const auto attribute = FindStatementAttribute(key);
    if (!attribute) {
        return LumoStatement::GetProperty(key);
    }
    ODBCStmtContext& context = GetStmtContext();
    // 64-bit words keep the buffer aligned for the native-width values these attributes hold.
    std::vector<std::uint64_t> buffer(kAttributeBufferBytes / sizeof(std::uint64_t), 0);
    SQLINTEGER length = 0;
    context.GetStmtAttr(*attribute, buffer.data(), kAttributeBufferBytes, &length);
    // A longer value needs a second read: a reported 600 gives a capacity of 601 and 601 / 8 + 1 =
    // 76 words, or 608 zeroed bytes. Exactly 512 is taken as complete.
    if (length > kAttributeBufferBytes) {
        const auto capacity = static_cast<std::size_t>(length) + 1;
        buffer.assign(capacity / sizeof(std::uint64_t) + 1, 0);
        context.GetStmtAttr(*attribute, buffer.data(), static_cast<SQLINTEGER>(capacity), &length);
    }

    std::int32_t type = 0;
    // The base's value serves only for its type here; a failure to get it is reported as an
    // unknown property, with the key.
    try {
        type = LumoStatement::GetProperty(key)->GetType();
    } catch (const ErrorException&) {
        ThrowBridgeError(kODBCPropNotFound, key);
    }
    SharedAttributeData value;
    try {
        // The whole buffer is passed, not just the reported length; bytes the driver did not write
        // are still zero.
        value = AttributeData::CreateFromBuffer(type, buffer.data(), buffer.size() * sizeof(std::uint64_t));
    } catch (const ErrorException&) {
        ThrowBridgeError(kBvnAttrConvertError, key);
    }
    cache_[key] = value;
    return value;
}

void BvnStatement::SetProperty(std::int32_t key, std::unique_ptr<AttributeData> value) {
    GetLog()->LogFunctionEntry(kNamespace, kClass, "SetProperty");
    const auto attribute = FindStatementAttribute(key);
    // Unlike in GetProperty, a key outside the table is not passed on to the base.
    if (!attribute) {
        ThrowBridgeError(kODBCPropNotFound, key);
    }
    if (!value) {
        throw Support::InvalidArgumentException(
            Support::kDiagGeneralError, Support::kComponentBridge,
            Support::SupportError(Support::SupportErrorId::InvalidArgument),
            {tavrin_wstring("BvnStatement::SetProperty"), tavrin_wstring("value")});
    }
    const std::uint64_t number =
        value->GetType() == Support::kAttrUIntNative ? value->GetUIntNativeValue() : value->GetUInt32Value();
    // ODBC takes integer attributes in the pointer argument itself, so a timeout of 30 travels as
    // the pointer value 30, not as an address.
    GetStmtContext().SetStmtAttr(
        *attribute, reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(number)), SQL_IS_UINTEGER);
    // Reached only when the driver call did not throw, so a refused value leaves the earlier cache
    // entry in place.
    cache_[key] = SharedAttributeData(std::move(value));
}

}  // namespace Tavrin::Brovane
