#include "Support/Platform.h"

#include <cstdio>

#include <unicode/uclean.h>

#include "Platform/SystemInfo.h"
#include "Support/ICUStringConverter.h"

namespace Tavrin::Support {

Platform::Platform(bool trace_to_stderr) : string_converter_(std::make_unique<ICUStringConverter>()) {
    s_traceToStdErr = trace_to_stderr;
    s_instance = this;
}

Platform::~Platform() {
    if (s_instance == this) {
        s_instance = nullptr;
    }
    string_converter_.reset();
    u_cleanup();
}

tavrin_wstring Platform::GetModulePath() const {
    const std::string path = ::Tavrin::Platform::ExecutablePath();
    return tavrin_wstring(path.data(), static_cast<TextLength>(path.size()), kEncodingUtf8);
}

void Platform::TraceToStdErr(const char* text) {
    if (!s_traceToStdErr || text == nullptr) {
        return;
    }
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace Tavrin::Support
