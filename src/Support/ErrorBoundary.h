#pragma once

#include <exception>

#include "Support/ErrorException.h"

namespace Tavrin::Support {

class ILogger;

/// Where a boundary reports what escaped it: the namespace, class and method of the log line.
struct ReportSite {
    const char* ns;
    const char* cls;
    const char* method;
};

/// Logs at level Error what escaped a boundary: through the logger, or the process's logger when it is
/// null, or on standard error before there is one. Never throws: a report that fails (memory exhausted)
/// is given up.
void ReportEscapedError(ILogger* logger, const ReportSite& site, const ErrorException& error) noexcept;
void ReportEscapedError(ILogger* logger, const ReportSite& site, const char* text) noexcept;

/// For a handler that answers or keeps a failure; call it only inside a catch block. Throws the handled
/// exception on when it is a ThreadInterruptException: a lost connection or a stopping thread leaves
/// nobody to answer, and the thread's boundary ends the work. Returns otherwise.
void ThrowIfInterrupt();

/// For a handler that answers a failure; call it only inside a catch block, in place of catching
/// ErrorException. A ThreadInterruptException is thrown on (ThrowIfInterrupt); an ErrorException is
/// returned; anything else is answered as `other`. Taking the failure from here, no handler can answer
/// an interrupt as an ordinary error by mistake.
ErrorException CaughtFailure(const ErrorException& other);

/// Runs body and reports whatever escapes it. The one boundary of a thread's work, of each pass of a
/// thread's loop, and of a destructor that has to carry on after a failed release.
template <typename Body>
void RunReportingErrors(ILogger* logger, const ReportSite& site, Body&& body) noexcept {
    try {
        body();
    } catch (const ErrorException& error) {
        ReportEscapedError(logger, site, error);
    } catch (const std::exception& error) {
        ReportEscapedError(logger, site, error.what());
    } catch (...) {
        ReportEscapedError(logger, site, "Unknown exception.");
    }
}

}  // namespace Tavrin::Support
