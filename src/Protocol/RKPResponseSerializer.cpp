/*
 * Passes the function entries of the response writers to the logger, or drops them when there is
 * none.
 */
#include "Protocol/RKPResponseSerializer.h"

#include "Support/ILogger.h"

namespace Tavrin::Protocol {

void RKPResponseSerializer::LogEntry(const char* cls, const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry("Tavrin::Protocol", cls, method);
    }
}

}  // namespace Tavrin::Protocol
