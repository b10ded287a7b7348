#pragma once

#include <memory>

#include "Support/CriticalSection.h"
#include "Support/EncodingRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

class ConverterFactory;
class IStringConverter;
class TextDecoderPool;
class WCharConverter;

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
    /// The process-wide Platform; throws "ICUCreateUConverterErr" when there is none yet, since
    /// only text in the internal encoding can be handled without it.
    static Platform& Require();

    IStringConverter& GetStringConverter() { return *string_converter_; }
    ConverterFactory& GetConverterFactory() { return *converter_factory_; }
    /// The strict decoders into UTF-16 that the readers of received strings reuse.
    TextDecoderPool& GetTextDecoders() { return *text_decoders_; }
    /// The wide-character converter, made on the first request for the driver-manager encoding set at
    /// that moment. Throws "ICUCreateUConverterErr" when it cannot be made; a later call tries again.
    WCharConverter& GetWCharConverter();
    /// The encoding of the text inside a tavrin_wstring: UTF-16LE.
    EncodingId GetWStringEncoding() const { return kEncodingUtf16Le; }
    /// The full path of the running program.
    tavrin_wstring GetModulePath() const;

    /// Writes the text and a line feed to standard error while tracing is on.
    static void TraceToStdErr(const char* text);
    /// Writes the text and a line feed to standard error whether tracing is on or not: for the reason a
    /// start failed, which the operator must see.
    static void WriteToStdErr(const char* text);
    static void SetTraceToStdErr(bool on) { s_traceToStdErr = on; }
    static bool GetTraceToStdErr() { return s_traceToStdErr; }

private:
    // Guards the making of the wide-character converter only; no other lock is taken under it.
    CriticalSection lock_;
    // The converters below hold references to the string converter, so it is declared first.
    std::unique_ptr<IStringConverter> string_converter_;
    std::unique_ptr<ConverterFactory> converter_factory_;
    std::unique_ptr<WCharConverter> wchar_converter_;
    std::unique_ptr<TextDecoderPool> text_decoders_;

    static inline Platform* s_instance = nullptr;
    static inline bool s_traceToStdErr = false;
};

}  // namespace Tavrin::Support
