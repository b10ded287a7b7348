/*
 * Holds what one message needs while it is served, and carries a stopped serving from one
 * processing pass to the next; dispatch itself is forwarded to the payload or request.
 */
#include "Server/Task.h"

#include <utility>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/RequestDispatchable.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/TaskResumption.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

namespace {
constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "Task";
}  // namespace

Task::Task(Support::ILogger* logger, Protocol::SharedSocketPtr socket,
           std::unique_ptr<Protocol::BKPMessage> message)
    : logger_(logger), socket_(std::move(socket)), message_(std::move(message)) {
    // Tests the members because the parameters have already been moved from. A throw here still
    // destroys the message and releases the socket reference.
    if (logger_ == nullptr || !socket_ || !message_) {
        throw ServerException(kIllegalArgument);
    }
    logger_->LogFunctionEntry(kNamespace, kClass, "Task");
}

// Defined here, where BKPMessage and TaskResumption are complete types, as their unique_ptr
// members need for deletion.
Task::~Task() = default;

void Task::SetResumption(std::unique_ptr<TaskResumption> resumption) { resumption_ = std::move(resumption); }

// Leaves the member null, so a second call returns null until SetResumption stores another stop.
std::unique_ptr<TaskResumption> Task::TakeResumption() { return std::move(resumption_); }

bool Task::Execute(Protocol::IDispatcher& dispatcher, Protocol::MessagesDispatchableContext& context,
                   Protocol::BKPDispatchablePayload& payload) {
    logger_->LogFunctionEntry(kNamespace, kClass, "Execute(BKPDistpachablePayload)");
    return payload.Dispatch(dispatcher, context);
}

bool Task::Execute(Protocol::IDispatcher& dispatcher, Protocol::MessagesDispatchableContext& context,
                   Protocol::RequestDispatchable& request) {
    logger_->LogFunctionEntry(kNamespace, kClass, "Execute(RequestDispatchable)");
    return request.Dispatch(dispatcher, context);
}

}  // namespace Tavrin::Server
