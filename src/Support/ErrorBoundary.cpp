#include "Support/ErrorBoundary.h"

#include <cstdio>

#include "Support/DriverServices.h"
#include "Support/ILogger.h"

namespace Tavrin::Support {

namespace {

// The logger given, else the process's, else null before the driver is installed.
ILogger* LoggerOr(ILogger* logger) {
    if (logger != nullptr) {
        return logger;
    }
    IDriverServices* driver = DriverServices::Get();
    return driver != nullptr ? driver->GetLog() : nullptr;
}

}  // namespace

void ThrowIfInterrupt() {
    try {
        throw;
    } catch (const ThreadInterruptException&) {
        throw;
    } catch (...) {
        // Any other failure stays with the caller's handler.
    }
}

ErrorException CaughtFailure(const ErrorException& other) {
    try {
        throw;
    } catch (const ThreadInterruptException&) {
        throw;
    } catch (const ErrorException& error) {
        return error;
    } catch (...) {
        return other;
    }
}

void ReportEscapedError(ILogger* logger, const ReportSite& site, const ErrorException& error) noexcept {
    try {
        if (ILogger* target = LoggerOr(logger)) {
            target->LogError(site.ns, site.cls, site.method, error);
        } else {
            std::fprintf(stderr, "%s::%s: %s\n", site.cls, site.method,
                         error.GetMessageKey().GetAsUTF8().c_str());
        }
    } catch (...) {
        // The report itself failed; nothing more can be done on this path.
    }
}

void ReportEscapedError(ILogger* logger, const ReportSite& site, const char* text) noexcept {
    try {
        if (ILogger* target = LoggerOr(logger)) {
            target->LogError(site.ns, site.cls, site.method, "%s", text);
        } else {
            std::fprintf(stderr, "%s::%s: %s\n", site.cls, site.method, text);
        }
    } catch (...) {
        // The report itself failed; nothing more can be done on this path.
    }
}

}  // namespace Tavrin::Support
