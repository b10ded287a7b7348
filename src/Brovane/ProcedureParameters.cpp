#include "Brovane/ProcedureParameters.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/IGetDataBuffer.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/SqlWCharBuffer.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/IWarningListener.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnQueryExecutor";

// Columns of an SQLProcedureColumns row, and what its COLUMN_TYPE says.
constexpr SQLUSMALLINT kColumnName = 4;
constexpr SQLUSMALLINT kColumnType = 5;
constexpr SQLSMALLINT kColumnIsInput = SQL_PARAM_INPUT;               // 1
constexpr SQLSMALLINT kColumnIsInputOutput = SQL_PARAM_INPUT_OUTPUT;  // 2
constexpr SQLSMALLINT kColumnIsOutput = SQL_PARAM_OUTPUT;             // 4
constexpr SQLSMALLINT kColumnIsReturnValue = SQL_RETURN_VALUE;        // 5

constexpr Support::DiagState kGeneralWarning = 0;  // "01000"

// The data source type whose names carry a leading character of their own.
constexpr std::int32_t kPrefixedNames = 1;

bool IsDirection(SQLSMALLINT type) {
    return type == SQL_PARAM_INPUT || type == SQL_PARAM_INPUT_OUTPUT || type == SQL_PARAM_OUTPUT ||
           type == SQL_RETURN_VALUE;
}

/// One cell of a catalog row fetched with SQLGetData: wide text of at most a given length, or a 16-bit
/// number. A name longer than the buffer is cut.
class CatalogCell final : public IGetDataBuffer {
public:
    /// A text cell of capacity code units, terminator included.
    explicit CatalogCell(std::size_t capacity) : c_type_(SQL_C_WCHAR), text_(capacity) {}
    /// A number cell.
    CatalogCell() : c_type_(SQL_C_SSHORT), text_(std::size_t{1}) {}

    SQLSMALLINT GetCType() const override { return c_type_; }
    SQLPOINTER GetBuffer() override {
        return c_type_ == SQL_C_WCHAR ? static_cast<SQLPOINTER>(text_.Get()) : &number_;
    }
    SQLLEN GetBufferLength() const override {
        return c_type_ == SQL_C_WCHAR ? static_cast<SQLLEN>(text_.GetCapacityInBytes())
                                      : SQLLEN{sizeof number_};
    }
    SQLLEN* GetLengthIndicator() override { return &indicator_; }
    void MoveData(Support::IWarningListener*, std::int32_t& status, SQLLEN& length) override {
        status = indicator_ == SQL_NULL_DATA ? 2 : indicator_ == SQL_NO_TOTAL ? 1 : 0;
        length = indicator_;
    }

    bool IsNull() const { return indicator_ == SQL_NULL_DATA; }
    SQLSMALLINT Number() const { return IsNull() ? 0 : number_; }
    /// The text the driver delivered, cut to the buffer; null for a null cell.
    tavrin_wstring Text() const {
        if (IsNull()) {
            return {};
        }
        const std::int64_t units = indicator_ < 0 ? static_cast<std::int64_t>(text_.GetCapacity())
                                                  : indicator_ / static_cast<SQLLEN>(sizeof(SQLWCHAR));
        return text_.ToWString(units);
    }

private:
    SQLSMALLINT c_type_;
    SqlWCharBuffer text_;
    SQLSMALLINT number_ = 0;
    SQLLEN indicator_ = 0;
};

/// Lower case by the rules of no language, character by character: the name must not depend on the
/// process's locale (a Turkish one would lower "I" to a dotless i), and ICU's locale machinery is not
/// wanted for four letters.
tavrin_wstring LowerCase(const tavrin_wstring& text) {
    const icu::UnicodeString& source = *text.GetUnicodeString();
    icu::UnicodeString lowered;
    for (std::int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
        lowered.append(u_tolower(source.char32At(i)));
    }
    return tavrin_wstring(reinterpret_cast<const char16_t*>(lowered.getBuffer()), lowered.length());
}

bool CharAt(const tavrin_wstring& text, std::int32_t position, char16_t wanted) {
    return position >= 0 && position < text.GetLength() && text.GetConstBuffer()[position] == wanted;
}

/// The first argument of the call: just after its "(", or position 0 when it has none.
std::int32_t FirstArgument(const tavrin_wstring& sql) { return sql.Find(tavrin_wstring(u"(")) + 1; }

}  // namespace

ProcedureParameters::ProcedureParameters(ODBCStmtContext& statement, Support::ILogger* logger)
    : statement_(statement), logger_(logger) {}

void ProcedureParameters::CloseCatalogCursor() {
    Support::RunReportingErrors(logger_, {kNamespace, kClass, "CloseCatalogCursor"},
                                [this] { statement_.FreeStmt(); });
}

void ProcedureParameters::LogEntry(const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

tavrin_wstring ProcedureParameters::FindProcName(const tavrin_wstring& sql) {
    tavrin_wstring text = sql;
    text.Trim();
    if (!CharAt(text, 0, u'{')) {
        return {};
    }
    // "{", blanks, the return marker and its "=" lead up to the keyword.
    const std::int32_t keyword = text.FindFirstNotOf(tavrin_wstring(u"{ ?="));
    if (keyword < 0) {
        return {};
    }
    tavrin_wstring rest = LowerCase(text.Substr(keyword));
    if (rest.Find(tavrin_wstring(u"call")) != 0) {
        return {};
    }
    rest = rest.Substr(4);
    rest.Trim();
    std::int32_t end = rest.Find(tavrin_wstring(u"("));
    if (end < 0) {
        end = rest.Find(tavrin_wstring(u"}"));
    }
    if (end < 0) {
        return {};
    }
    tavrin_wstring name = rest.Substr(0, end);
    name.Trim();
    return name;
}

void ProcedureParameters::InitializeProcedureParameterTypes(const tavrin_wstring& sql) {
    LogEntry("InitializeProcedureParameterTypes");
    const tavrin_wstring procedure = FindProcName(sql);
    if (procedure.IsEmpty()) {
        return;
    }
    if (InitializeProcedureParameterTypesDesc(sql)) {
        InitializeProcedureParameterNamesCatalog(sql, procedure);
    } else {
        InitializeProcedureParameterTypesCatalog(sql, procedure);
    }
}

bool ProcedureParameters::InitializeProcedureParameterTypesDesc(const tavrin_wstring& sql) {
    LogEntry("InitializeProcedureParameterTypesDesc");
    // A text the data source refuses fails the prepare, here as later.
    statement_.Prepare(sql);
    try {
        const SQLSMALLINT count = statement_.NumParams();
        SQLHDESC descriptor = SQL_NULL_HDESC;
        statement_.GetStmtAttr(SQL_ATTR_IMP_PARAM_DESC, &descriptor, SQL_IS_POINTER, nullptr);
        if (descriptor == SQL_NULL_HDESC) {
            return false;
        }
        // SQL_MAX_COLUMN_NAME_LEN counts characters; the descriptor answers in bytes.
        SqlWCharBuffer name(static_cast<std::size_t>(MaxColumnNameLength(128)) + 1);
        for (SQLSMALLINT i = 1; i <= count; ++i) {
            const auto number = static_cast<std::uint16_t>(i);
            // Both fields are SQLSMALLINTs: a wider length code would let the driver write past them.
            SQLSMALLINT type = 0;
            if (!statement_.GetDescField(descriptor, i, SQL_DESC_PARAMETER_TYPE, &type, SQL_IS_SMALLINT,
                                         nullptr)) {
                return false;
            }
            if (IsDirection(type)) {
                types_[number] = static_cast<std::uint32_t>(type);
            }
            SQLSMALLINT unnamed = SQL_UNNAMED;
            if (!statement_.GetDescField(descriptor, i, SQL_DESC_UNNAMED, &unnamed, SQL_IS_SMALLINT,
                                         nullptr) ||
                unnamed != SQL_NAMED) {
                continue;
            }
            SQLINTEGER bytes = 0;
            if (statement_.GetDescField(descriptor, i, SQL_DESC_NAME, name.Get(),
                                        static_cast<SQLINTEGER>(name.GetCapacityInBytes()), &bytes)) {
                // A length beyond the buffer is cut to it.
                StoreName(number, name.ToWString(bytes / static_cast<SQLINTEGER>(sizeof(SQLWCHAR))));
            }
        }
        return true;
    } catch (const Support::ErrorException&) {
        try {
            statement_.FreeStmt();
        } catch (const Support::ErrorException&) {
        }
        return false;
    }
}

void ProcedureParameters::InitializeProcedureParameterNamesCatalog(const tavrin_wstring& sql,
                                                                   const tavrin_wstring& procedure) {
    (void)sql;
    LogEntry("InitializeProcedureParameterNamesCatalog");
    try {
        statement_.ProcedureColumns(tavrin_wstring(), tavrin_wstring(), procedure, tavrin_wstring());
        CatalogCell name(static_cast<std::size_t>(MaxColumnNameLength(128)) + 1);
        std::uint16_t number = 1;
        while (statement_.Fetch()) {
            SQLLEN length = 0;
            std::int32_t status = 0;
            statement_.GetData(kColumnName, &name, length, status);
            StoreName(number, name.Text());
            ++number;
        }
    } catch (const Support::ErrorException& error) {
        WarnCatalogUnread(kBvnProcParamNamesUnread, procedure, error);
    }
    CloseCatalogCursor();
}

void ProcedureParameters::InitializeProcedureParameterTypesCatalog(const tavrin_wstring& sql,
                                                                   const tavrin_wstring& procedure) {
    LogEntry("InitializeProcedureParameterTypesCatalog");
    try {
        statement_.ProcedureColumns(tavrin_wstring(), tavrin_wstring(), procedure, tavrin_wstring());
        CatalogCell name(static_cast<std::size_t>(MaxColumnNameLength(128)) + 1);
        CatalogCell type;
        // pos walks the call's arguments, one per catalog row; a "?" before the "(" is the return marker.
        std::int32_t pos = FirstArgument(sql);
        const std::int32_t marker = sql.Find(tavrin_wstring(u"?"));
        bool return_marker = false;
        if (marker != -1 && marker < pos) {
            return_marker = true;
            pos = marker;
        }
        std::uint16_t number = 1;
        while (statement_.Fetch()) {
            SQLLEN length = 0;
            std::int32_t status = 0;
            statement_.GetData(kColumnName, &name, length, status);
            statement_.GetData(kColumnType, &type, length, status);
            const SQLSMALLINT column_type = type.Number();
            // A return value that the call does not take belongs to no argument.
            if (column_type == kColumnIsReturnValue && !return_marker) {
                continue;
            }
            if (CharAt(sql, pos, u'?')) {
                switch (column_type) {
                    case kColumnIsInput:
                    case kColumnIsInputOutput:
                    case kColumnIsOutput:
                        types_[number] = static_cast<std::uint32_t>(column_type);
                        break;
                    case kColumnIsReturnValue:
                        types_[number] = SQL_PARAM_OUTPUT;
                        break;
                    default:
                        break;
                }
                StoreName(number, name.Text());
                ++number;
            }
            if (return_marker) {
                pos = FirstArgument(sql);
                return_marker = false;
            } else {
                const std::int32_t comma = sql.Find(tavrin_wstring(u","), pos);
                // After the last argument no row matches any more.
                pos = comma < 0 ? sql.GetLength() : comma + 1;
            }
        }
    } catch (const Support::ErrorException& error) {
        // What was matched so far stays; the rest of the parameters count as input.
        WarnCatalogUnread(kBvnProcParamTypesUnread, procedure, error);
    }
    CloseCatalogCursor();
}

std::uint32_t ProcedureParameters::GetProcedureParameterType(std::uint16_t number) const {
    const auto found = types_.find(number);
    return found == types_.end() ? SQL_PARAM_INPUT : found->second;
}

const tavrin_wstring* ProcedureParameters::GetProcedureParameterName(std::uint16_t number) const {
    const auto found = names_.find(number);
    return found == names_.end() ? nullptr : &found->second;
}

std::uint16_t ProcedureParameters::MaxColumnNameLength(std::uint16_t fallback) const {
    std::uint16_t length = 0;
    try {
        statement_.GetConnContext().GetInfo16(SQL_MAX_COLUMN_NAME_LEN, length);
    } catch (const Support::ErrorException&) {
        length = 0;
    }
    return length == 0 ? fallback : length;
}

void ProcedureParameters::WarnCatalogUnread(const char* key, const tavrin_wstring& procedure,
                                            const Support::ErrorException& error) const {
    if (logger_ != nullptr) {
        logger_->LogWarning(kNamespace, kClass, "InitializeProcedureParameterTypes",
                            "the catalog did not describe the parameters of procedure %s: %s",
                            procedure.GetAsUTF8().c_str(), error.GetMessageKey().GetAsUTF8().c_str());
    }
    if (Support::IWarningListener* listener = statement_.GetWarningListener()) {
        listener->PostWarning(kGeneralWarning, Support::kComponentBridge, tavrin_wstring(key), {procedure},
                              -1, -1);
    }
}

void ProcedureParameters::StoreName(std::uint16_t number, const tavrin_wstring& name) {
    tavrin_wstring stored = name;
    if (statement_.GetConnContext().GetDataSourceType() == kPrefixedNames && !stored.IsNull()) {
        stored = stored.Substr(1);
    }
    // An empty name is no name: the parameter stays unnamed.
    if (!stored.IsEmpty()) {
        names_[number] = stored;
    }
}

}  // namespace Tavrin::Brovane
