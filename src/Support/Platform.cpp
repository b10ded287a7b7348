/*
 * Builds the string converter and the objects that borrow it, publishes the instance through a
 * static pointer, and tears everything down before ICU's own cleanup. The wide-character converter
 * alone is made lazily, under the lock. Tracing touches only static state, so it works with no
 * instance.
 */
#include "Support/Platform.h"

#include <cstdio>

#include <unicode/uclean.h>

#include "Platform/SystemInfo.h"
#include "Support/ConverterFactory.h"
#include "Support/ICUStringConverter.h"
#include "Support/SupportMessages.h"
#include "Support/ErrorException.h"
#include "Support/ICUWCharConverter.h"
#include "Support/TextDecoderPool.h"

namespace Tavrin::Support {

Platform::Platform(bool trace_to_stderr)
    : string_converter_(std::make_unique<ICUStringConverter>()),
      converter_factory_(std::make_unique<ConverterFactory>(*string_converter_)),
      text_decoders_(std::make_unique<TextDecoderPool>()) {
    s_traceToStdErr = trace_to_stderr;
    // Set last, so a converter that throws during construction leaves the previous pointer in
    // place.
    s_instance = this;
}

Platform::~Platform() {
    // A later Platform may have replaced this one; its pointer must survive.
    if (s_instance == this) {
        s_instance = nullptr;
    }
    // Every ICU converter must be closed before ICU releases its caches.
    text_decoders_.reset();
    wchar_converter_.reset();
    converter_factory_.reset();
    // Last of the converters, because the others refer to it.
    string_converter_.reset();
    u_cleanup();
}

WCharConverter& Platform::GetWCharConverter() {
    CriticalSectionLock lock(lock_);
    if (!wchar_converter_) {
        wchar_converter_ = std::make_unique<ICUWCharConverter>(tavrin_wstring::GetDriverManagerEncoding(),
                                                               *string_converter_);
    }
    // The reference stays valid after the lock is released, as only the destructor resets the
    // pointer.
    return *wchar_converter_;
}

tavrin_wstring Platform::GetModulePath() const {
    const std::string path = ::Tavrin::Platform::ExecutablePath();
    return tavrin_wstring(path.data(), static_cast<TextLength>(path.size()), kEncodingUtf8);
}

Platform& Platform::Require() {
    if (s_instance == nullptr) {
        throw ProductException(kICUCreateUConverterErr);
    }
    return *s_instance;
}

void Platform::TraceToStdErr(const char* text) {
    if (s_traceToStdErr) {
        WriteToStdErr(text);
    }
}

// Null writes nothing, while an empty text still gives a line feed.
void Platform::WriteToStdErr(const char* text) {
    if (text == nullptr) {
        return;
    }
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace Tavrin::Support
