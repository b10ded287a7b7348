#pragma once

// Owners of the GSSAPI objects of integrated security (names, credentials, contexts, buffers that the
// library allocated) and the texts of its status codes. Only the Security classes include this header.

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

namespace Tavrin::Protocol::Security {

struct GssNameRelease {
    void operator()(gss_name_t name) const noexcept;
};
using GssName = std::unique_ptr<std::remove_pointer_t<gss_name_t>, GssNameRelease>;

struct GssCredRelease {
    void operator()(gss_cred_id_t credentials) const noexcept;
};
using GssCred = std::unique_ptr<std::remove_pointer_t<gss_cred_id_t>, GssCredRelease>;

struct GssContextRelease {
    void operator()(gss_ctx_id_t context) const noexcept;
};
using GssContext = std::unique_ptr<std::remove_pointer_t<gss_ctx_id_t>, GssContextRelease>;

/// A buffer that the library fills and allocates (an output token, a displayed name); released on every
/// path when the holder goes.
class ContextBufferHolder {
public:
    ContextBufferHolder() = default;
    ~ContextBufferHolder();
    ContextBufferHolder(const ContextBufferHolder&) = delete;
    ContextBufferHolder& operator=(const ContextBufferHolder&) = delete;

    gss_buffer_t Get() { return &buffer_; }
    std::span<const std::byte> Bytes() const {
        return {static_cast<const std::byte*>(buffer_.value), buffer_.value != nullptr ? buffer_.length : 0};
    }
    std::string Text() const;

private:
    gss_buffer_desc buffer_ = GSS_C_EMPTY_BUFFER;
};

/// The Kerberos mechanism as a set of one, for acquiring credentials of that mechanism only.
gss_OID_set_desc& KerberosMechanisms();

/// The displayed form of a name ("user@REALM"); empty for no name.
std::string DisplayName(gss_name_t name, OM_uint32& major, OM_uint32& minor);

}  // namespace Tavrin::Protocol::Security
