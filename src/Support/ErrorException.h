#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Support/DiagState.h"
#include "Support/SupportError.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

class IMessageSource;

/// A literal SQLSTATE: five characters, NUL-terminated, in eight bytes; all zero when unused.
struct SqlState {
    std::array<char, 8> bytes{};

    SqlState() = default;
    /// Copies at most five characters.
    explicit SqlState(std::string_view text);
    bool IsSet() const;
    std::string_view Text() const;
};

/// The parameters of a message, first parameter first.
using WStringVector = std::vector<tavrin_wstring>;
using MessageParameters = WStringVector;

/// The base of every error in the system. It carries a message key with parameters rather than
/// text; the text is made on first request through an IMessageSource and then kept.
class ErrorException {
public:
    ErrorException(const SqlState& sql_state, ComponentId component, const tavrin_wstring& key,
                   const MessageParameters& params, std::int32_t row, std::int32_t column);
    ErrorException(const SqlState& sql_state, ComponentId component, const tavrin_wstring& key,
                   std::int32_t row, std::int32_t column);
    ErrorException(DiagState state, ComponentId component, const tavrin_wstring& key,
                   const MessageParameters& params, std::int32_t row, std::int32_t column);
    ErrorException(DiagState state, ComponentId component, const tavrin_wstring& key, std::int32_t row,
                   std::int32_t column);
    /// Preformatted: the text is ready and never goes to a message source. The leading flag only
    /// tells these forms apart from the keyed ones.
    ErrorException(bool preformatted, const SqlState& sql_state, std::int32_t native_error,
                   const tavrin_wstring& text, std::int32_t row, std::int32_t column);
    ErrorException(bool preformatted, DiagState state, std::int32_t native_error, const tavrin_wstring& text,
                   std::int32_t row, std::int32_t column);
    /// Preformatted with both states: a data source's error keeps the SQLSTATE it reported next to the
    /// state that SQLSTATE maps to.
    ErrorException(bool preformatted, DiagState state, const SqlState& sql_state, std::int32_t native_error,
                   const tavrin_wstring& text, std::int32_t row, std::int32_t column);
    ErrorException(const ErrorException&) = default;
    ErrorException(ErrorException&&) noexcept = default;
    ErrorException& operator=(const ErrorException&) = default;
    ErrorException& operator=(ErrorException&&) noexcept = default;
    virtual ~ErrorException() = default;

    DiagState GetDiagState() const { return state_; }
    const SqlState& GetSqlState() const { return sql_state_; }
    bool HasSqlState() const { return sql_state_.IsSet(); }
    ComponentId GetComponentId() const { return component_; }
    std::int32_t GetRowNumber() const { return row_; }
    std::int32_t GetColumnNumber() const { return column_; }
    const MessageParameters& GetParameters() const { return params_; }
    bool HasParameters() const { return has_params_; }
    bool IsPreformatted() const { return preformatted_; }
    bool IsTextMade() const { return text_made_; }

    /// The key, or the text once it has been made.
    tavrin_wstring GetMessageKey() const { return key_; }
    /// The text, made first through source in locale when needed. With a null source the fixed
    /// "no message source" text is returned and the key is kept, so a later call can still make it.
    tavrin_wstring GetMessageText(IMessageSource* source, const std::string& locale);
    std::int32_t GetNativeErrorCode(IMessageSource* source, const std::string& locale);

private:
    /// Makes the text when it is not made yet; returns false when there was no source.
    bool MakeText(IMessageSource* source, const std::string& locale);

    DiagState state_;
    SqlState sql_state_;
    ComponentId component_;
    std::int32_t native_error_ = 0;
    tavrin_wstring key_;
    MessageParameters params_;
    std::int32_t row_;
    std::int32_t column_;
    bool has_params_ = false;
    bool preformatted_ = false;
    bool text_made_ = false;
};

/// Support failures without a table row: state 63, component 3.
class ProductException : public ErrorException {
public:
    explicit ProductException(const tavrin_wstring& key);
    ProductException(const tavrin_wstring& key, const MessageParameters& params);
};

class StartupInitException : public ProductException {
public:
    using ProductException::ProductException;
};

class NumberConversionException : public ProductException {
public:
    using ProductException::ProductException;
};

class NumberConversionInvalidDataException : public NumberConversionException {
public:
    using NumberConversionException::NumberConversionException;
};

class NumberConversionOutOfRangeException : public NumberConversionException {
public:
    using NumberConversionException::NumberConversionException;
};

/// Failures from the Support error table: state and key from the row, component 3.
class SupportException : public ErrorException {
public:
    explicit SupportException(const SupportError& error);
    SupportException(const SupportError& error, const WStringVector& params);
};

class BadTypeMetadataException : public SupportException {
public:
    explicit BadTypeMetadataException(const SupportError& error) : SupportException(error) {}
    BadTypeMetadataException(const SupportError& error, const MessageParameters& params)
        : SupportException(error, params) {}
};

class BadPrecisionException : public BadTypeMetadataException {
public:
    using BadTypeMetadataException::BadTypeMetadataException;
};

class BadScaleException : public BadTypeMetadataException {
public:
    using BadTypeMetadataException::BadTypeMetadataException;
};

class InvalidTypeConversionException : public SupportException {
public:
    InvalidTypeConversionException(const SupportError& error, const MessageParameters& params)
        : SupportException(error, params) {}
};

class InvalidArgumentException : public ErrorException {
public:
    InvalidArgumentException(const SupportError& error, const MessageParameters& params);
    InvalidArgumentException(DiagState state, ComponentId component, const SupportError& error,
                             const MessageParameters& params);
};

class InvalidOperationException : public ErrorException {
public:
    InvalidOperationException(const SupportError& error, const WStringVector& params);
};

class ThreadInterruptException : public ErrorException {
public:
    explicit ThreadInterruptException(const tavrin_wstring& key);
    ThreadInterruptException(const tavrin_wstring& key, const MessageParameters& params);
};

}  // namespace Tavrin::Support
