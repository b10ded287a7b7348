/*
 * Turns the platform semaphore's results into the forms callers here use: waits become a bool,
 * while failed creation and a refused Post become SupportExceptions.
 */
#include "Support/Semaphore.h"

#include "Support/ErrorException.h"
#include "Support/ErrorText.h"
#include "Support/SupportError.h"

namespace Tavrin::Support {

namespace {
using ::Tavrin::Platform::WaitResult;
}  // namespace

Semaphore::Semaphore() : Semaphore(0) {}

Semaphore::Semaphore(std::uint32_t initial_count) {
    // Checked before Init, so 2,147,483,648 is reported as a count above the maximum, not as a
    // system failure.
    if (initial_count > kMaxCount) {
        throw SupportException(SupportError(SupportErrorId::ErrSemaphoreMaxValue));
    }
    if (const int error = semaphore_.Init(initial_count); error != 0) {
        throw SupportException(SupportError(SupportErrorId::ErrSemaphoreInit), {GetErrorText(error)});
    }
}

bool Semaphore::Wait() { return semaphore_.Wait() == WaitResult::kTaken; }

bool Semaphore::Wait(std::uint32_t milliseconds) {
    // A zero time limit means a poll, so it takes the non-blocking path and never enters a timed
    // wait.
    if (milliseconds == 0) {
        return TryWait();
    }
    return semaphore_.WaitFor(milliseconds) == WaitResult::kTaken;
}

bool Semaphore::TryWait() { return semaphore_.TryWait() == WaitResult::kTaken; }

void Semaphore::Post() {
    if (semaphore_.Post() != 0) {
        throw SupportException(SupportError(SupportErrorId::ErrSemaphoreMaxValue));
    }
}

}  // namespace Tavrin::Support
