/*
 * Holds the cell buffer for filters on text columns and turns its content into UTF-8 that derived
 * filters can compare. ReadCellUtf8 takes the bytes from CellBytes, which drops the terminators,
 * and converts them from the encoding that the metadata reports. The static helpers edit UTF-8
 * text in place and keep no state, so a derived class can apply the same steps to its argument and
 * to the cell.
 */
#include "Lumo/StringMetadataFilter.h"

#include <algorithm>
#include <cstring>

#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Lumo {

namespace {

constexpr std::int16_t kSqlVarChar = 12;
constexpr std::int16_t kSqlWVarChar = -9;
constexpr const char* kWhiteSpace = " \t\n\v\f\r";

}  // namespace

// Members are initialised in the order the class declares them: value_ and encoding_ both read
// metadata_, so it has to stay declared before them.
StringMetadataFilter::StringMetadataFilter(LumoMetadataColumnTag tag, bool wide)
    : IMetadataFilter(tag),
      metadata_(TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
          wide ? kSqlWVarChar : kSqlVarChar, false, false)),
      value_(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata_)),
      encoding_(metadata_->GetEncoding()) {}

StringMetadataFilter::~StringMetadataFilter() = default;

std::span<const std::byte> StringMetadataFilter::CellBytes() const {
    const std::byte* bytes = value_->GetBuffer();
    if (value_->IsNull() || bytes == nullptr) {
        return {};
    }
    std::size_t length = value_->GetLength();
    // At least 1, since a unit of 0 would make the loop below endless: an empty range passes
    // all_of and the length would not shrink.
    const std::size_t unit = std::max<std::size_t>(Support::EncodingRegistry::GetCodeUnitSize(encoding_), 1);
    // Whole code units are tested, not single bytes, so the zero half of a UTF-16 letter stays.
    // With 2-byte units, 41 00 00 00 loses its last two bytes and keeps 41 00.
    while (length >= unit && std::all_of(bytes + length - unit, bytes + length,
                                         [](std::byte b) { return b == std::byte{0}; })) {
        length -= unit;
    }
    return {bytes, length};
}

std::string StringMetadataFilter::ReadCellUtf8() const {
    const std::span<const std::byte> bytes = CellBytes();
    if (bytes.empty()) {
        return {};
    }
    const Support::tavrin_wstring text(bytes.data(), static_cast<Support::TextLength>(bytes.size()),
                                       encoding_);
    return text.GetAsUTF8();
}

// Works on UTF-8 because the bytes of a multi-byte character are all 0x80 or above, outside 'a' to
// 'z'.
void StringMetadataFilter::AsciiToUpper(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
}

bool StringMetadataFilter::TakeQuoted(const std::string& text, const std::string& quote, std::string& inner) {
    if (quote.empty()) {
        return false;
    }
    const std::size_t first = text.find(quote);
    if (first == std::string::npos) {
        return false;
    }
    const std::size_t start = first + quote.size();
    // The search starts after the whole opening quote. In x'AB'y the quotes are at 1 and 4, so
    // inner is AB and the text outside them is left out. Two adjacent quotes give an empty inner
    // and true.
    const std::size_t next = text.find(quote, start);
    if (next == std::string::npos) {
        return false;
    }
    inner = text.substr(start, next - start);
    return true;
}

void StringMetadataFilter::TrimTrailingWhiteSpace(std::string& text) {
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void StringMetadataFilter::TrimLeadingWhiteSpace(std::string& text) {
    // Text of white space alone gives npos, which min turns into the size, so everything is
    // erased.
    text.erase(0, std::min(text.find_first_not_of(kWhiteSpace), text.size()));
}

}  // namespace Tavrin::Lumo
