#pragma once

#include "Support/ILogger.h"

namespace Tavrin::Server {

/// The trace line of a method's entry, with the server's namespace; nothing below level Trace or
/// without a logger.
inline void TraceEntry(Support::ILogger* logger, const char* cls, const char* method) {
    if (logger != nullptr && logger->GetLogLevel() >= Support::kLogTrace) {
        logger->LogFunctionEntry("Tavrin::Server", cls, method);
    }
}

}  // namespace Tavrin::Server
