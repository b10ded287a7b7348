#pragma once

#include "Server/Dispatch/ILumoContext.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// The common part of the contexts: the logger of the driver, which outlives every context.
class LumoContext : public ILumoContext {
public:
    ~LumoContext() override = default;
    LumoContext(const LumoContext&) = delete;
    LumoContext& operator=(const LumoContext&) = delete;

    Support::ILogger& GetLogger() const { return *logger_; }

protected:
    /// Throws ServerException "IllegalArgument" for a null logger.
    explicit LumoContext(Support::ILogger* logger);

    /// A trace line of the method's entry, with the server's namespace and the given class.
    void LogEntry(const char* cls, const char* method) const;

private:
    Support::ILogger* logger_;
};

}  // namespace Tavrin::Server
