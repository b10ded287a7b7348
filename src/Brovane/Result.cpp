#include "Brovane/Result.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/DiagnosticRecord.h"
#include "Brovane/ODBCContext.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/IWarningListener.h"

namespace Tavrin::Brovane {
namespace {

using Support::DiagState;
using Support::ErrorException;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "Result";
// 01004, string data right truncated.
constexpr DiagState kStringTruncation = 4;

// A record of the data source as an error of the state it maps to, which keeps the record's own SQLSTATE.
ErrorException RecordError(DiagState state, const DiagnosticRecord& record, const tavrin_wstring& text) {
    return ErrorException(true, state, Support::SqlState(record.GetODBC3SqlState()), record.GetNativeError(),
                          text, -1, -1);
}

}  // namespace

Result::Result(const ODBCContext* context, Support::IWarningListener* listener, const ODBCHandle& handle,
               bool post_truncation, Support::ILogger* logger)
    : context_(context),
      handle_(handle),
      listener_(listener),
      post_truncation_(post_truncation),
      logger_(logger) {}

bool Result::IsODBC3() const { return context_ == nullptr || context_->IsODBC3(); }

DiagnosticRecord Result::Records() const {
    return saved_ != nullptr ? DiagnosticRecord(IsODBC3(), *saved_) : DiagnosticRecord(IsODBC3(), handle_);
}

bool Result::HasWarningState(DiagState state) const {
    return std::ranges::find(warning_states_, state) != warning_states_.end();
}

void Result::Check(SQLRETURN code) {
    code_ = code;
    warning_states_.clear();
    switch (code) {
        case SQL_INVALID_HANDLE:
            throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                 tavrin_wstring(kBvnInvalidHandle), -1, -1);
        case SQL_ERROR:
            HandleError();
            break;
        case SQL_SUCCESS_WITH_INFO:
            HandleWarning();
            break;
        default:
            break;
    }
}

void Result::HandleError() {
    std::vector<ErrorException> errors;
    DiagnosticRecord record = Records();
    while (record.Next()) {
        const auto row = record.MapState();
        if (!row) {
            // The data source's SQLSTATE says more than the general error does, so it leads the text.
            errors.push_back(RecordError(Support::kDiagGeneralError, record,
                                         tavrin_wstring(record.GetSqlState()) + tavrin_wstring(u": ") +
                                             record.GetMessage()));
        } else if (row->is_error) {
            errors.push_back(RecordError(row->state, record, record.GetMessage()));
        } else {
            if (listener_ != nullptr) {
                listener_->PostWarning(RecordError(row->state, record, record.GetMessage()), row->state);
            } else if (logger_ != nullptr) {
                logger_->LogWarning(kNamespace, kClass, "HandleError", "%s",
                                    record.GetMessage().GetAsUTF8().c_str());
            }
            warning_states_.push_back(row->state);
        }
    }
    if (errors.empty()) {
        throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                             tavrin_wstring(kBvnUnknownODBCError), -1, -1);
    }
    for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
        ErrorException& error = errors[i];
        if (listener_ != nullptr) {
            listener_->PostError(error);
        } else if (logger_ != nullptr) {
            logger_->LogError(kNamespace, kClass, "HandleError", "%s", error.GetMessageKey().GetAsUTF8().c_str());
        }
    }
    throw std::move(errors.back());
}

void Result::HandleWarning() {
    DiagnosticRecord record = Records();
    while (record.Next()) {
        const auto row = record.MapState();
        // A record of a state outside the table (PostgreSQL's driver reports a warning it reads with its
        // cursor as 00000) is a warning all the same, as the call's return says: posted as the general
        // warning with the data source's own state and text.
        const Support::DiagState state = row ? row->state : Support::kDiagGeneralWarning;
        warning_states_.push_back(state);
        if (!post_truncation_ && state == kStringTruncation) {
            continue;
        }
        if (listener_ != nullptr) {
            listener_->PostWarning(RecordError(state, record, record.GetMessage()), state);
        } else if (logger_ != nullptr) {
            logger_->LogWarning(kNamespace, kClass, "HandleWarning", "%s",
                                record.GetMessage().GetAsUTF8().c_str());
        }
    }
}

}  // namespace Tavrin::Brovane
