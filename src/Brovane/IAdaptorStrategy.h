#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Brovane/OdbcFunctions.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Support {
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class SqlCData;
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Brovane {

/// The C buffer of a CDataAdaptor: memory of its own, or the value's storage lent to the driver.
struct AdaptorBuffer {
    /// The adaptor's own memory; empty while the buffer is borrowed.
    std::unique_ptr<std::byte[]> owned;
    std::uint32_t capacity = 0;
    /// What the driver writes into: owned memory or the value's own storage.
    std::byte* data = nullptr;
    /// The length handed to the driver, in bytes; at most the capacity of owned memory.
    std::int32_t length = 0;
    /// Where re-encoded text goes for a value that attaches external memory; the value points at it.
    std::unique_ptr<TypedDataWrapper::SqlData> converted;
    /// The C-to-SQL converter of the prepared pair, made at its first value and kept until the buffer is
    /// prepared again or released.
    TypedDataWrapper::OwnedPtr<TypedDataWrapper::ICToSqlConverter> converter;
};

/// How the bytes that the driver delivered reach a value. Implementations hold no state: one instance
/// per kind serves every adaptor on every thread.
class IAdaptorStrategy {
public:
    virtual ~IAdaptorStrategy() = default;

    /// Makes the buffer ready for a value of the C type; requested_length bounds the driver's reads.
    virtual void PrepareBuffer(TypedDataWrapper::SqlData& value, std::uint32_t requested_length,
                               AdaptorBuffer& buffer, SQLSMALLINT c_type,
                               std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const = 0;
    /// Gives back what PrepareBuffer took.
    virtual void ReleaseBuffer(AdaptorBuffer& buffer,
                               std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const = 0;
    /// Moves the first length bytes of the buffer (at most its length) into the value; out_length is
    /// the value's length afterwards.
    virtual void MoveData(Support::IWarningListener* listener, TypedDataWrapper::SqlData& value,
                          AdaptorBuffer& buffer, std::int32_t length, TypedDataWrapper::SqlCData* c_data,
                          SQLLEN& out_length) const = 0;
};

}  // namespace Tavrin::Brovane
