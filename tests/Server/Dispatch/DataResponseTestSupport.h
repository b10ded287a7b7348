/*
 * Captures what a data response writer sends, so that tests can compare statuses, data bytes and
 * warnings exactly. Each response is copied into the last reply of the list, and the writer's call
 * for the next reply opens a new empty one. The flattening accessors drop the reply borders, so
 * tests that care about chunking look at the replies themselves.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "ClientCodec/HeapBufferManager.h"
#include "Protocol/RKPData.h"
#include "Server/Dispatch/DataResponseWriter.h"

namespace Tavrin::Server::Testing {

/// Keeps the data responses of a read reply by reply, as the client would receive them.
class RecordingSink final : public IDataResponseSink {
public:
    struct Response {
        std::vector<std::uint8_t> statuses;
        std::string data;
        std::vector<std::string> warnings;
    };

    void AddDataResponse(std::unique_ptr<Protocol::RKPData> response) override {
        Response kept;
        kept.statuses = response->GetCodes();
        const auto& block = response->GetDataBlock();
        // The block only refers to a place in a buffer, so its bytes are copied out now, before
        // the response is destroyed at the end of this call.
        const auto bytes = Protocol::Client::BytesAt(block.position, block.length);
        kept.data.assign(bytes.begin(), bytes.end());
        for (const auto& text : response->GetDiagnostics()) {
            kept.warnings.push_back(text.GetAsUTF8());
        }
        replies.back().push_back(std::move(kept));
    }
    void StartNextReply() override { replies.emplace_back(); }

    /// Every status of every response, in order.
    std::vector<std::uint8_t> AllStatuses() const {
        std::vector<std::uint8_t> all;
        for (const auto& reply : replies) {
            for (const auto& response : reply) {
                all.insert(all.end(), response.statuses.begin(), response.statuses.end());
            }
        }
        return all;
    }
    std::string AllData() const {
        std::string all;
        for (const auto& reply : replies) {
            for (const auto& response : reply) {
                all += response.data;
            }
        }
        return all;
    }

    // Starts with one empty reply, because a response may arrive before any call for a next reply
    // and back() needs an element.
    std::vector<std::vector<Response>> replies{1};
};

/// Big-endian u32 as the data block holds it.
inline std::string Word(std::uint32_t value) {
    // Each cast keeps the low eight bits, so 150 becomes the bytes 0, 0, 0, 150. The list form
    // keeps the zero bytes, which a C string would end at.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

}  // namespace Tavrin::Server::Testing
