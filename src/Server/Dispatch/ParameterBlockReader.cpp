/*
 * Confines the reading of one wire block to its stated length: the constructor limits the
 * underlying reader, callers draw values through Values, and RequireAllRead finally compares the
 * position reached with that length.
 */
#include "Server/Dispatch/ParameterBlockReader.h"

#include "Protocol/BufferDescriptorReader.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"

namespace Tavrin::Server {

ParameterBlockReader::ParameterBlockReader(const Protocol::WireBlock& block) : length_(block.length) {
    if (block.length != 0 && !block.position.IsNull()) {
        reader_ = std::make_unique<Protocol::BufferDescriptorReader>(block.position);
        reader_->SetLimit(block.length);
    }
}

// Defaulted here because deleting the reader needs its full type, which the header only declares.
ParameterBlockReader::~ParameterBlockReader() = default;

Protocol::BufferDescriptorReader& ParameterBlockReader::Values() {
    if (reader_ == nullptr) {
        throw ServerException(kUnexpectedBufferEnd);
    }
    return *reader_;
}

void ParameterBlockReader::RequireAllRead() const {
    // Bytes left over would be read as the values of the next request.
    if (reader_ != nullptr && reader_->GetStreamPosition() != length_) {
        throw ServerException(kParameterDataInvalid);
    }
}

}  // namespace Tavrin::Server
