#pragma once

#include <cstdint>

#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

using Support::ComponentId;
using Support::DiagState;
using Support::MessageParameters;
using Support::tavrin_wstring;

/// The failures of the data-store interface. None adds a field to ErrorException; they differ in
/// run-time type and in what their constructors fill in.

/// State 63 unless given, component 2; or ready text (component 0) that never goes to the catalog.
class LumoException : public Support::ErrorException {
public:
    LumoException(const tavrin_wstring& key, const MessageParameters& params, std::int32_t row,
                  std::int32_t column);
    LumoException(const tavrin_wstring& key, std::int32_t row, std::int32_t column);
    LumoException(DiagState state, const tavrin_wstring& key, const MessageParameters& params,
                  std::int32_t row, std::int32_t column);
    /// Ready text with its own native error code. The leading flag, as in ErrorException's preformatted
    /// forms, keeps a call with braced empty parameters from landing here.
    LumoException(bool preformatted, const tavrin_wstring& text, std::int32_t native_error, std::int32_t row,
                  std::int32_t column);
};

/// A column number or name that the result does not have; caught as a LumoException.
class BadColumnException : public LumoException {
public:
    BadColumnException(const tavrin_wstring& key, const MessageParameters& params, std::int32_t row,
                       std::int32_t column)
        : LumoException(key, params, row, column) {}
};

/// State 50 ("3D000"); not a LumoException, so a handler for those does not catch it.
class InvalidCatalogException : public Support::ErrorException {
public:
    InvalidCatalogException(ComponentId component, const tavrin_wstring& key,
                            const MessageParameters& params);
};

/// State 68 ("HY008"): an execution was cancelled.
class OperationCanceledException : public Support::ErrorException {
public:
    OperationCanceledException(ComponentId component, const tavrin_wstring& key);
};

/// Thrown by the server's parameter objects at a data-store implementation that misuses a parameter.
class CallbackException : public Support::ErrorException {
public:
    CallbackException(ComponentId component, const tavrin_wstring& key, std::int32_t row,
                      std::int32_t column);
};

class WriteToInputParamException : public CallbackException {
public:
    using CallbackException::CallbackException;
};

class WriteToDefaultParamException : public CallbackException {
public:
    using CallbackException::CallbackException;
};

class ReadFromOutputParamException : public CallbackException {
public:
    using CallbackException::CallbackException;
};

class BadStateException : public CallbackException {
public:
    using CallbackException::CallbackException;
};

/// Always row and column -1, whatever the throw site knows.
class NoDataInputParamException : public CallbackException {
public:
    NoDataInputParamException(ComponentId component, const tavrin_wstring& key)
        : CallbackException(component, key, -1, -1) {}
};

}  // namespace Tavrin::Lumo
