#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RecordTypes.h"
#include "Protocol/RequestRecord.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

/// Request 4: translate SQL text into the data source's native form.
class RKPTranslate final : public RequestRecord<RKPTranslate, kRequestTranslate> {
public:
    const Support::tavrin_wstring& GetText() const { return text_; }
    /// Only 1 is read.
    std::int32_t GetTranslateType() const { return translate_type_; }
    /// The connection.
    std::uint32_t GetHandle() const { return handle_; }

    // Used while the request is read, and by writers of requests.
    void SetText(Support::tavrin_wstring value) { text_ = std::move(value); }
    void SetTranslateType(std::int32_t value) { translate_type_ = value; }
    void SetHandle(std::uint32_t value) { handle_ = value; }

private:
    Support::tavrin_wstring text_;
    std::int32_t translate_type_ = kTranslateNative;
    std::uint32_t handle_ = 0;
};

}  // namespace Tavrin::Protocol
