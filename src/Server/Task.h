#pragma once

#include <memory>
#include <utility>

#include "Protocol/ISocket.h"
#include "Server/HeldBytes.h"

namespace Tavrin::Protocol {
class BKPDispatchablePayload;
class BKPMessage;
class IDispatcher;
class MessagesDispatchableContext;
class RequestDispatchable;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

struct TaskResumption;

/// One complete incoming message of a connection, made by the select thread and served by a worker.
class Task {
public:
    /// Takes a reference on the socket and owns the message. Throws ServerException "IllegalArgument"
    /// without a logger, a socket or a message. The logger outlives the task.
    Task(Support::ILogger* logger, Protocol::SharedSocketPtr socket,
         std::unique_ptr<Protocol::BKPMessage> message);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    Support::ILogger& GetLogger() const { return *logger_; }
    const Protocol::SharedSocketPtr& GetSocket() const { return socket_; }
    Protocol::BKPMessage& GetMessage() const { return *message_; }
    /// The reservation of the message's bytes, given back when the task goes.
    void HoldBytes(HeldBytes held) { held_ = std::move(held); }
    /// A mark that the client's message is being served (SocketWorkspace::MarkInService), given back when
    /// the task goes.
    void HoldServiceMark(std::shared_ptr<void> mark) { service_mark_ = std::move(mark); }
    /// Where the serving stopped for a request's turn to execute; null when it did not stop.
    TaskResumption* GetResumption() const { return resumption_.get(); }
    void SetResumption(std::unique_ptr<TaskResumption> resumption);
    std::unique_ptr<TaskResumption> TakeResumption();

    /// Lets the payload dispatch itself; returns whether it was served.
    bool Execute(Protocol::IDispatcher& dispatcher, Protocol::MessagesDispatchableContext& context,
                 Protocol::BKPDispatchablePayload& payload);
    /// Lets the request dispatch itself; returns whether it was served.
    bool Execute(Protocol::IDispatcher& dispatcher, Protocol::MessagesDispatchableContext& context,
                 Protocol::RequestDispatchable& request);

private:
    // First, so that it is given back once the message's blocks are.
    HeldBytes held_;
    Support::ILogger* logger_;
    Protocol::SharedSocketPtr socket_;
    std::unique_ptr<Protocol::BKPMessage> message_;
    std::shared_ptr<void> service_mark_;
    // Goes first: the turn it may hold ends before the message's bytes are given back.
    std::unique_ptr<TaskResumption> resumption_;
};

}  // namespace Tavrin::Server
