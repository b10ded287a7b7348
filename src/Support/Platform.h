#pragma once

#include <memory>

#include "Support/CriticalSection.h"
#include "Support/EncodingRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

class IStringConverter;

/// The one process-wide object through which character conversion runs. The server creates it
/// first at start-up and destroys it last; strings built before it exists convert through ICU
/// directly. Constructing it makes it the instance; destroying it clears the instance and
/// releases ICU's caches, after which no ICU object may be used.
class Platform {
public:
    explicit Platform(bool trace_to_stderr);
    virtual ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    /// The process-wide Platform, or null before the server made it.
    static Platform* GetInstance() { return s_instance; }

    IStringConverter& GetStringConverter() { return *string_converter_; }
    /// The encoding of the text inside a tavrin_wstring: UTF-16LE.
    EncodingId GetWStringEncoding() const { return kEncodingUtf16Le; }
    /// The full path of the running program.
    tavrin_wstring GetModulePath() const;

    /// Writes the text and a line feed to standard error while tracing is on.
    static void TraceToStdErr(const char* text);
    static void SetTraceToStdErr(bool on) { s_traceToStdErr = on; }
    static bool GetTraceToStdErr() { return s_traceToStdErr; }

private:
    CriticalSection lock_;
    std::unique_ptr<IStringConverter> string_converter_;

    static inline Platform* s_instance = nullptr;
    static inline bool s_traceToStdErr = false;
};

}  // namespace Tavrin::Support
