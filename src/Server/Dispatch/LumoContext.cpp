/*
 * Holds the logger that derived contexts reach through GetLogger and LogEntry. The constructor
 * refuses a null one before its first use, so both dereference the pointer without a check.
 */
#include "Server/Dispatch/LumoContext.h"

#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

LumoContext::LumoContext(Support::ILogger* logger) : logger_(logger) {
    if (logger_ == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    LogEntry("LumoContext", "LumoContext");
}

void LumoContext::LogEntry(const char* cls, const char* method) const {
    if (logger_->GetLogLevel() >= Support::kLogTrace) {
        logger_->LogFunctionEntry("Tavrin::Server", cls, method);
    }
}

}  // namespace Tavrin::Server
