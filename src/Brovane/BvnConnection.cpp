#include "Brovane/BvnConnection.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/BvnSettings.h"
#include "Brovane/BvnStatement.h"
#include "Brovane/ConnectionPropertyMaps.h"
#include "Brovane/ConnectionString.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/OdbcFunctions.h"
#include "Brovane/SettingText.h"
#include "Brovane/SqlWCharBuffer.h"
#include "Lumo/IDriver.h"
#include "Lumo/IEnvironment.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/IWarningListener.h"
#include "Support/NumberConverter.h"
#include "Support/SupportError.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Brovane {
namespace {

using Support::AttributeData;
using Support::ErrorException;
using Support::SharedAttributeData;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnConnection";

constexpr Support::DiagState kGeneralWarning = 0;            // "01000"
constexpr Support::DiagState kConnectionNotOpen = 23;        // "08003"
constexpr Support::DiagState kInvalidTransactionState = 43;  // "25000"
constexpr Support::DiagState kInvalidAuthorization = 47;     // "28000"

constexpr std::int32_t kKeyCatalogName = 9;  // SQL_CATALOG_NAME
constexpr std::int32_t kKeyCachedOnly = 17;
constexpr std::int32_t kKeyAutoCommit = 19;           // SQL_ATTR_AUTOCOMMIT
constexpr std::int32_t kKeyMaxIdentifierLength = 76;  // SQL_MAX_IDENTIFIER_LEN
constexpr std::uint16_t kAssumedMaxIdentifierLength = 128;

constexpr SQLINTEGER kAttributeBufferBytes = 512;

// Keywords a client never sets: they choose the data source or driver, or make the driver manager
// read or write a file. They stay out even when "ClientConnectionKeywords" lists them.
constexpr std::array<std::u16string_view, 4> kForbiddenKeywords{u"DSN", u"DRIVER", u"FILEDSN", u"SAVEFILE"};
// The login's credentials, which a client always may give.
constexpr std::array<std::u16string_view, 2> kCredentialKeywords{u"UID", u"PWD"};
// Settings that the server reads itself, or adds to the client's own; they are not meant for the data
// source.
constexpr std::u16string_view kLocaleSetting = u"LOCALE";
constexpr std::u16string_view kClientAddressSetting = u"REMOTETAVRINCLIENTIP";

std::u16string AsciiUpper(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - (u'a' - u'A'));
        }
    }
    return text;
}

bool IsOneOf(const std::u16string& upper, std::span<const std::u16string_view> keywords) {
    for (std::u16string_view keyword : keywords) {
        if (upper == keyword) {
            return true;
        }
    }
    return false;
}

bool IsPasswordSetting(const tavrin_wstring& name) {
    const std::u16string upper = AsciiUpper(name.GetAsStdWString());
    return upper == u"PWD" || upper == u"PASSWORD";
}

// The settings that choose whose account the login uses: left out, they would let the data source log in
// under an account of its own choice (its default user, or trust without a password).
bool IsCredentialSetting(const std::u16string& upper) {
    return IsOneOf(upper, kCredentialKeywords) || upper == u"PASSWORD";
}

// "ClientConnectionKeywords": keywords separated by commas or semicolons, blanks around them ignored.
std::set<std::u16string> ReadClientKeywords() {
    const std::u16string list =
        tavrin_wstring(Support::TavrinSettingReader::GetSetting(kSettingClientConnectionKeywords))
            .GetAsStdWString();
    std::set<std::u16string> keywords;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(u",;", start);
        if (end == std::u16string::npos) {
            end = list.size();
        }
        std::u16string_view keyword(list.data() + start, end - start);
        while (!keyword.empty() && keyword.front() == u' ') {
            keyword.remove_prefix(1);
        }
        while (!keyword.empty() && keyword.back() == u' ') {
            keyword.remove_suffix(1);
        }
        if (IsValidKeyword(keyword)) {
            keywords.insert(AsciiUpper(std::u16string(keyword)));
        }
        start = end + 1;
    }
    return keywords;
}

// A client's text in a log line: control characters would let it forge lines of its own.
std::string ForLog(const tavrin_wstring& text) {
    std::string line = text.GetAsUTF8();
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return line;
}

tavrin_wstring KeyText(std::int32_t key) { return Support::NumberConverter::ConvertInt32ToWString(key); }

[[noreturn]] void ThrowBridgeError(const char* message_key, std::int32_t key) {
    throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge, tavrin_wstring(message_key),
                         {KeyText(key)}, -1, -1);
}

SQLPOINTER AsPointer(std::uint64_t bits) {
    return reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(bits));
}

}  // namespace

BvnConnection::BvnConnection(Lumo::IEnvironment& environment, const tavrin_wstring& dsn,
                             std::int32_t data_source_type, Support::ICredentials* credentials)
    : LumoConnection(environment, true),
      logger_(environment.GetParentDriver().GetLog()),
      credentials_(credentials),
      dsn_(dsn),
      data_source_type_(data_source_type),
      simulated_cancel_(
          SettingEquals(Support::TavrinSettingReader::GetSetting(kSettingUseSimulatedCancel), "True")),
      client_dsn_allowed_(
          SettingEquals(Support::TavrinSettingReader::GetSetting(kSettingAllowClientConfiguredDSN), "true")),
      client_keywords_(ReadClientKeywords()) {
    logger_->LogFunctionEntry(kNamespace, kClass, "BvnConnection");
}

BvnConnection::~BvnConnection() {
    cache_.clear();
    conn_context_.reset();
}

bool BvnConnection::IsConnected() const { return conn_context_ && conn_context_->IsConnected(); }

ODBCConnContext& BvnConnection::RequireConnContext() const {
    if (!conn_context_) {
        throw ErrorException(kConnectionNotOpen, Support::kComponentBridge, tavrin_wstring(kBvnNotConnected),
                             -1, -1);
    }
    return *conn_context_;
}

void BvnConnection::BeginTransaction() {
    logger_->LogFunctionEntry(kNamespace, kClass, "BeginTransaction");
    ODBCConnContext& context = RequireConnContext();
    // In auto-commit mode every statement would commit on its own, and a later rollback would undo
    // nothing; the mode is switched off until the transaction ends.
    SQLUINTEGER mode = SQL_AUTOCOMMIT_ON;
    context.GetConnectAttr(SQL_ATTR_AUTOCOMMIT, &mode, SQL_IS_UINTEGER, nullptr);
    if (mode == SQL_AUTOCOMMIT_OFF) {
        return;
    }
    context.SetConnectAttr(SQL_ATTR_AUTOCOMMIT, AsPointer(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    cache_.erase(kKeyAutoCommit);
    NotePropertyChange();
    restore_autocommit_ = true;
}

void BvnConnection::Commit() {
    logger_->LogFunctionEntry(kNamespace, kClass, "Commit");
    EndTransaction(SQL_COMMIT);
}

void BvnConnection::Rollback() {
    logger_->LogFunctionEntry(kNamespace, kClass, "Rollback");
    EndTransaction(SQL_ROLLBACK);
}

void BvnConnection::EndTransaction(std::int16_t completion) {
    ODBCConnContext& context = RequireConnContext();
    // PostgreSQL answers the commit of a transaction it aborted with a rollback, which its driver reports
    // as a success: such a commit ends as the rollback it is, and says so.
    const bool postgres = completion == SQL_COMMIT && context.GetTextDialect() == TextDialect::kPsqlodbc;
    const bool aborted = postgres && context.GetPostgresBlock() == PostgresBlock::kAborted;
    // The driver rolled back what ran before a prepare that failed: what ran since is not committed alone.
    const bool rolled_back = postgres && context.GetPostgresTransaction().WasRolledBackByDriver();
    // A failed end leaves the transaction open, and with it the manual mode.
    context.EndTran(aborted || rolled_back ? SQL_ROLLBACK : completion);
    if (restore_autocommit_) {
        context.SetConnectAttr(SQL_ATTR_AUTOCOMMIT, AsPointer(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
        cache_.erase(kKeyAutoCommit);
        NotePropertyChange();
        restore_autocommit_ = false;
    }
    if (aborted) {
        throw ErrorException(kInvalidTransactionState, Support::kComponentBridge,
                             tavrin_wstring(kBvnTransactionAborted), -1, -1);
    }
    if (rolled_back) {
        throw ErrorException(kInvalidTransactionState, Support::kComponentBridge,
                             tavrin_wstring(kBvnTransactionRolledBackByDriver), -1, -1);
    }
}

void BvnConnection::ToNativeSQL(const tavrin_wstring& sql, tavrin_wstring& native_sql) {
    logger_->LogFunctionEntry(kNamespace, kClass, "ToNativeSQL");
    RequireConnContext().NativeSql(sql, native_sql);
}

bool BvnConnection::IsPassedKeyword(const std::u16string& name) const {
    const std::u16string upper = AsciiUpper(name);
    if (IsOneOf(upper, kForbiddenKeywords)) {
        return false;
    }
    return IsOneOf(upper, kCredentialKeywords) || client_keywords_.contains(upper);
}

void BvnConnection::WarnNotPassed(const tavrin_wstring& name) {
    // Only the name: the value may be a secret.
    logger_->LogWarning(kNamespace, kClass, "AssembleSettingString",
                        "connection setting %s was not passed to the data source", ForLog(name).c_str());
    if (Support::IWarningListener* listener = GetWarningListener()) {
        listener->PostWarning(kGeneralWarning, Support::kComponentBridge,
                              tavrin_wstring(kBvnClientSettingNotPassed), {name}, -1, -1);
    }
}

tavrin_wstring BvnConnection::AssembleSettingString(const Support::VariantMap& settings) {
    const std::u16string dsn = dsn_.GetAsStdWString();
    // An empty name would reach the driver manager's default data source, which nobody chose.
    if (dsn.empty() || !IsSafeValue(dsn)) {
        throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                             tavrin_wstring(kBvnUnusableDSN), -1, -1);
    }
    std::u16string text = u"DSN=" + EscapeValue(dsn) + u";";
    for (const auto& [name, value] : settings) {
        const std::u16string keyword = name.GetAsStdWString();
        const std::u16string upper = AsciiUpper(keyword);
        if (upper == kLocaleSetting || upper == kClientAddressSetting ||
            (client_dsn_allowed_ && upper == AsciiUpper(kClientSettingServerDSN))) {
            continue;
        }
        const std::u16string value_text = value.GetWString().GetAsStdWString();
        const bool passed = IsValidKeyword(keyword) && IsPassedKeyword(keyword);
        const bool safe = IsSafeValue(value_text);
        if (passed && !safe && IsCredentialSetting(upper)) {
            // Without it the data source would choose the account: the login fails instead.
            logger_->LogWarning(kNamespace, kClass, "AssembleSettingString",
                                "login setting %s cannot be passed to the data source as sent",
                                ForLog(name).c_str());
            throw ErrorException(kInvalidAuthorization, Support::kComponentBridge,
                                 tavrin_wstring(kBvnCredentialNotPassable), {name}, -1, -1);
        }
        if (!passed || !safe) {
            WarnNotPassed(name);
            continue;
        }
        text += keyword + u"=" + EscapeValue(value_text) + u";";
    }
    return tavrin_wstring(text);
}

void BvnConnection::Connect(const Support::VariantMap& settings) {
    logger_->LogFunctionEntry(kNamespace, kClass, "Connect");
    // The base answers "DSN" and "LOCALE" from these; passwords need not stay in memory for that.
    Support::VariantMap& kept = GetConnectionSettings();
    kept.clear();
    for (const auto& [name, value] : settings) {
        if (!IsPasswordSetting(name)) {
            kept.emplace(name, value);
        }
    }

    const tavrin_wstring connection_string = AssembleSettingString(settings);
    if (logger_->GetLogLevel() >= Support::kLogInfo) {
        const std::string masked =
            tavrin_wstring(MaskPasswords(connection_string.GetAsStdWString())).GetAsUTF8();
        logger_->LogInfo(kNamespace, kClass, "Connect", "connection string: %s", masked.c_str());
    }

    // A new handle starts with the data source's own attribute values: nothing read or set on an
    // earlier one holds for it.
    cache_.clear();
    NotePropertyChange();
    restore_autocommit_ = false;
    conn_context_.reset();
    conn_context_ = std::make_unique<ODBCConnContext>(GetWarningListener(), logger_, data_source_type_);
    conn_context_->SetResourceTally(resource_tally_);
    conn_context_->SetReleaseRequest(release_request_);
    tavrin_wstring completed;
    conn_context_->DriverConnect(nullptr, connection_string, completed, SQL_DRIVER_NOPROMPT);

    PrimeProperties();
    LumoConnection::SetProperty(Lumo::kConnPropConnected, AttributeData::CreateUInt32(1));
}

void BvnConnection::PrimeProperties() {
    // Two properties that clients rely on get a stand-in when the data source does not answer them.
    try {
        GetProperty(kKeyCatalogName);
    } catch (const ErrorException&) {
        cache_[kKeyCatalogName] = AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"N"));
    }
    try {
        GetProperty(kKeyMaxIdentifierLength);
    } catch (const ErrorException&) {
        cache_[kKeyMaxIdentifierLength] = AttributeData::CreateUInt16(kAssumedMaxIdentifierLength);
    }
}

std::unique_ptr<Lumo::IStatement> BvnConnection::CreateStatement() {
    logger_->LogFunctionEntry(kNamespace, kClass, "CreateStatement");
    return std::make_unique<BvnStatement>(*this, RequireConnContext());
}

void BvnConnection::Disconnect() {
    logger_->LogFunctionEntry(kNamespace, kClass, "Disconnect");
    if (!conn_context_) {
        return;
    }
    // The context's own state, not whether some earlier Connect succeeded: after a failed reconnect the
    // handle is not open, and SQLDisconnect would fail on it.
    if (conn_context_->IsConnected()) {
        conn_context_->Disconnect();
    }
    conn_context_.reset();
}

std::int32_t BvnConnection::DefaultType(std::int32_t key) const {
    try {
        return LumoConnection::GetProperty(key)->GetType();
    } catch (const ErrorException&) {
        ThrowBridgeError(kODBCPropNotFound, key);
    }
}

SharedAttributeData BvnConnection::GetProperty(std::int32_t key) const {
    if (const auto cached = cache_.find(key); cached != cache_.end()) {
        return cached->second;
    }
    SharedAttributeData value;
    if (const auto attribute = FindConnectAttribute(key)) {
        value = ReadConnectAttribute(key, *attribute);
    } else if (const auto info_type = FindInfoType(key)) {
        value = ReadInfo(key, *info_type);
    } else {
        return LumoConnection::GetProperty(key);
    }
    cache_[key] = value;
    return value;
}

SharedAttributeData BvnConnection::ReadConnectAttribute(std::int32_t key, std::uint16_t attribute) const {
    ODBCConnContext& context = RequireConnContext();
    // 64-bit words keep the buffer aligned for any value; one spare word ends a text without a length.
    std::vector<std::uint64_t> buffer(kAttributeBufferBytes / sizeof(std::uint64_t) + 1, 0);
    SQLINTEGER length = 0;
    context.GetConnectAttr(attribute, buffer.data(), kAttributeBufferBytes, &length);
    if (length > kAttributeBufferBytes) {
        const auto capacity = static_cast<std::size_t>(length) + 1;
        buffer.assign(capacity / sizeof(std::uint64_t) + 2, 0);
        length = 0;
        context.GetConnectAttr(attribute, buffer.data(), static_cast<SQLINTEGER>(capacity), &length);
    }
    const std::size_t buffer_bytes = (buffer.size() - 1) * sizeof(std::uint64_t);
    const std::size_t returned = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), buffer_bytes);

    const std::int32_t type = DefaultType(key);
    try {
        if (type == Support::kAttrWString) {
            const auto* units = reinterpret_cast<const char16_t*>(buffer.data());
            // A driver that gives no length still ends the text; the spare word bounds the search.
            std::size_t count = returned / sizeof(char16_t);
            if (returned == 0) {
                while (count < buffer_bytes / sizeof(char16_t) && units[count] != 0) {
                    ++count;
                }
            }
            return AttributeData::CreateWString(
                std::make_unique<tavrin_wstring>(units, static_cast<Support::TextLength>(count)));
        }
        return AttributeData::CreateFromBuffer(type, buffer.data(), buffer_bytes);
    } catch (const ErrorException&) {
        ThrowBridgeError(kBvnAttrConvertError, key);
    }
}

SharedAttributeData BvnConnection::ReadInfo(std::int32_t key, std::uint16_t info_type) const {
    ODBCConnContext& context = RequireConnContext();
    switch (DefaultType(key)) {
        case Support::kAttrWString: {
            auto text = std::make_unique<tavrin_wstring>();
            context.GetInfoString(info_type, *text);
            return AttributeData::CreateWString(std::move(text));
        }
        case Support::kAttrUInt32: {
            std::uint32_t number = 0;
            context.GetInfo32(info_type, number);
            return AttributeData::CreateUInt32(number);
        }
        case Support::kAttrInt16: {
            std::uint16_t number = 0;
            context.GetInfo16(info_type, number);
            return AttributeData::CreateInt16(static_cast<std::int16_t>(number));
        }
        case Support::kAttrUInt16: {
            std::uint16_t number = 0;
            context.GetInfo16(info_type, number);
            return AttributeData::CreateUInt16(number);
        }
        case Support::kAttrUIntNative: {
            std::uint32_t number = 0;
            context.GetInfo32(info_type, number);
            return AttributeData::CreateUIntNative(number);
        }
        default:
            ThrowBridgeError(kODBCPropNotFound, key);
    }
}

void BvnConnection::SetResourceTally(std::shared_ptr<Support::ResourceTally> tally) {
    resource_tally_ = std::move(tally);
    if (conn_context_ != nullptr) {
        conn_context_->SetResourceTally(resource_tally_);
    }
}

void BvnConnection::SetHeldMemoryRelease(std::function<void()> request) {
    release_request_ = std::move(request);
    if (conn_context_ != nullptr) {
        conn_context_->SetReleaseRequest(release_request_);
    }
}

bool BvnConnection::GiveBackHeldMemory() noexcept {
    return conn_context_ != nullptr && conn_context_->GiveBackHeldMemory();
}

void BvnConnection::SetProperty(std::int32_t key, std::unique_ptr<AttributeData> value) {
    logger_->LogFunctionEntry(kNamespace, kClass, "SetProperty");
    if (!value) {
        throw Support::InvalidArgumentException(
            Support::kDiagGeneralError, Support::kComponentBridge,
            Support::SupportError(Support::SupportErrorId::InvalidArgument),
            {tavrin_wstring("BvnConnection::SetProperty"), tavrin_wstring("value")});
    }
    // Counted before the driver is asked: a set it refuses may still have changed the attribute.
    NotePropertyChange();
    if (key != kKeyCachedOnly) {
        const auto attribute = FindConnectAttribute(key);
        if (!attribute) {
            ThrowBridgeError(FindInfoType(key) ? kODBCPropNotSettable : kODBCPropNotFound, key);
        }
        ODBCConnContext& context = RequireConnContext();
        switch (value->GetType()) {
            case Support::kAttrWString: {
                // The driver copies the text during the call. The text ends at its terminator: unixODBC
                // reads a length given for a driver without wide functions as characters, not bytes.
                const tavrin_wstring& given = value->GetWStringValue();
                SqlWCharBuffer text(given.IsNull() ? tavrin_wstring(u"") : given, context.GetWideReach());
                context.SetConnectAttr(*attribute, text.Get(), SQL_NTS);
                break;
            }
            case Support::kAttrInt32:
                context.SetConnectAttr(
                    *attribute,
                    AsPointer(static_cast<std::uint64_t>(static_cast<std::int64_t>(value->GetInt32Value()))),
                    SQL_IS_INTEGER);
                break;
            case Support::kAttrUInt32:
                context.SetConnectAttr(*attribute, AsPointer(value->GetUInt32Value()), SQL_IS_UINTEGER);
                break;
            case Support::kAttrInt16:
                context.SetConnectAttr(
                    *attribute,
                    AsPointer(static_cast<std::uint64_t>(static_cast<std::int64_t>(value->GetInt16Value()))),
                    SQL_IS_SMALLINT);
                break;
            case Support::kAttrUInt16:
                context.SetConnectAttr(*attribute, AsPointer(value->GetUInt16Value()), SQL_IS_USMALLINT);
                break;
            case Support::kAttrIntNative:
                context.SetConnectAttr(*attribute,
                                       AsPointer(static_cast<std::uint64_t>(value->GetIntNativeValue())),
                                       SQL_IS_INTEGER);
                break;
            case Support::kAttrUIntNative:
                context.SetConnectAttr(*attribute, AsPointer(value->GetUIntNativeValue()), SQL_IS_UINTEGER);
                break;
            default:
                throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                     tavrin_wstring(kAttrTypeNotSupported), {KeyText(value->GetType())}, -1,
                                     -1);
        }
    }
    cache_[key] = SharedAttributeData(std::move(value));
}

void BvnConnection::UpdateConnectionSettings(const Support::VariantMap& request,
                                             Lumo::ConnectionSettingMap& response) {
    logger_->LogFunctionEntry(kNamespace, kClass, "UpdateConnectionSettings");
    if (!dsn_.IsNull() || !client_dsn_allowed_) {
        return;
    }
    const tavrin_wstring name(kClientSettingServerDSN);
    const std::size_t asked_before = response.size();
    VerifyRequiredSetting(name, request, response);
    if (response.size() == asked_before) {
        // Refused here, before it is kept, so that the client can still name a usable one.
        const tavrin_wstring chosen = GetRequiredSetting(name, request).GetWString();
        if (chosen.IsEmpty() || !IsSafeValue(chosen.GetAsStdWString())) {
            throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                 tavrin_wstring(kBvnUnusableDSN), -1, -1);
        }
        dsn_ = chosen;
    }
}

}  // namespace Tavrin::Brovane
