/*
 * Returns GSSAPI objects through the release call of their kind and copies library buffers into
 * strings. The minor status is required by each call but ignored on release, since a destructor
 * has nobody to report it to.
 */
#include "Protocol/Security/GssApi.h"

namespace Tavrin::Protocol::Security {

void GssNameRelease::operator()(gss_name_t name) const noexcept {
    OM_uint32 minor = 0;
    gss_release_name(&minor, &name);
}

void GssCredRelease::operator()(gss_cred_id_t credentials) const noexcept {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &credentials);
}

void GssContextRelease::operator()(gss_ctx_id_t context) const noexcept {
    OM_uint32 minor = 0;
    // GSS_C_NO_BUFFER asks for no token to send to the peer.
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
}

ContextBufferHolder::~ContextBufferHolder() {
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &buffer_);
}

std::string ContextBufferHolder::Text() const {
    if (buffer_.value == nullptr) {
        return {};
    }
    // The length is passed because a GSSAPI buffer need not end in a zero byte.
    return std::string(static_cast<const char*>(buffer_.value), buffer_.length);
}

gss_OID_set_desc& KerberosMechanisms() {
    // The library declares the OID as a pointer to a non-const descriptor it never changes.
    static gss_OID_set_desc mechanisms{1, gss_mech_krb5};
    return mechanisms;
}

// An empty result can also mean failure, so callers check major.
std::string DisplayName(gss_name_t name, OM_uint32& major, OM_uint32& minor) {
    ContextBufferHolder text;
    major = gss_display_name(&minor, name, text.Get(), nullptr);
    return GSS_ERROR(major) ? std::string() : text.Text();
}

}  // namespace Tavrin::Protocol::Security
