/*
 * Gives tests in-memory parameter objects with which they can drive a query executor without a
 * server. A prepare describes parameters through the manager, which makes one the first time its
 * number is asked for; the test then hands plain pointers to an iterator. Next moves to a set and
 * lets the optional filler write that set's values into the same parameter objects, so a new set
 * overwrites the one before. Neither the iterator nor its set owns the parameters, so they must
 * outlive both. A value is made from the parameter's metadata on first use, so the type has to be
 * settled before a value is set.
 */
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/IParameterManager.h"
#include "Lumo/IParameterSet.h"
#include "Lumo/IParameterSetIter.h"
#include "Lumo/IParameterSetStatusSet.h"
#include "Lumo/IParameterSource.h"
#include "Lumo/LumoException.h"
#include "Support/DiagState.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/TDWExactNumericType.h"

namespace Tavrin::Brovane::Testing {

// Small stand-ins for the server's parameter objects, behaving as they do towards a query executor: a
// parameter describes itself through real type metadata and keeps its value in a real SqlData; reading
// and writing values follow the server's refusals.

using Support::tavrin_wstring;

inline constexpr Support::ComponentId kServerParameters = 1;

/// One parameter: its description and, once the parameter sets flow, its value.
class FakeParameter final : public Lumo::IParameterSource {
public:
    explicit FakeParameter(std::uint16_t number, std::int16_t sql_type = 0, std::uint32_t direction = 1)
        : number_(number), direction_(direction) {
        metadata_ = TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(0, false, false);
        // Type 0 keeps the metadata just created, as for a parameter that a prepare has yet to
        // describe. Any other type goes through SetSqlType, which changes metadata_ in place and
        // so needs it to exist.
        if (sql_type != 0) {
            SetSqlType(sql_type);
        }
    }

    // Values. Each setter clears the flags first, as the server's iterator does for a new set.
    void SetText(const std::string& bytes) {
        Clear();
        Value().SetLength(static_cast<std::uint32_t>(bytes.size()));
        // An empty text ends as a non-null value of length 0; the copy is skipped because memcpy
        // needs valid pointers even for zero bytes.
        if (!bytes.empty()) {
            std::memcpy(Value().GetBuffer(), bytes.data(), bytes.size());
        }
    }
    template <typename T>
    void SetFixed(T value) {
        Clear();
        // Copies no more than the smaller of the two sizes: an 8-byte argument for a 4-byte value
        // copies its first 4 bytes. A narrower argument leaves the remaining bytes of the value as
        // they were.
        std::memcpy(Value().GetBuffer(), &value, std::min<std::size_t>(sizeof value, Value().GetLength()));
    }
    void SetExactNumeric(const char* text) {
        Clear();
        // The cast to a reference throws std::bad_cast when the parameter's type is not an exact
        // numeric one, so a test with the wrong type fails here.
        auto& numeric =
            dynamic_cast<TypedDataWrapper::SqlFixedLengthType<TypedDataWrapper::TDWExactNumericType>&>(
                Value());
        numeric.GetValue() = TypedDataWrapper::TDWExactNumericType(text, true);
    }
    void SetNullValue() {
        Clear();
        // Has to follow Clear, which sets the null flag to false.
        Value().SetNull(true);
    }
    void SetDefaultValue() {
        Clear();
        // From here on GetInputData throws, and GetOutputData of an input parameter picks the
        // exception for defaults. The null flag stays false, so IsNull does not tell a default
        // apart.
        default_ = true;
    }
    void SetPushed() {
        Clear();
        // Makes GetInputData refuse the read; HasPushedData is how an executor learns of it
        // beforehand.
        pushed_ = true;
    }
    TypedDataWrapper::SqlData& Value() {
        // Made late so that the metadata can still change after construction. SetSqlType drops the
        // value again, so a reference obtained here must not be kept across a change of type.
        if (!value_) {
            value_ = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata_);
        }
        return *value_;
    }
    // Asks without creating: Value(), and with it the setters and even IsNull, makes this true
    // until the next SetSqlType.
    bool HasValue() const { return value_ != nullptr; }
    std::string Text() {
        return std::string(reinterpret_cast<const char*>(Value().GetBuffer()), Value().GetLength());
    }
    template <typename T>
    T Fixed() {
        // T must be no wider than the stored value, since this copy, unlike the one in SetFixed,
        // is not bounded by the value's length.
        T value{};
        std::memcpy(&value, Value().GetBuffer(), sizeof value);
        return value;
    }
    const TypedDataWrapper::SqlTypeMetadata& Metadata() const { return *metadata_; }

    // IParameterMetadata
    std::uint32_t GetLength() override { return metadata_->GetLengthOrIntervalPrecision(); }
    // Length and column size share one metadata field, so SetLength and SetColumnSize overwrite
    // each other.
    std::uint32_t GetColumnSize() override { return metadata_->GetLengthOrIntervalPrecision(); }
    tavrin_wstring GetName() override { return name_; }
    std::int32_t GetNumPrecRadix() override { return metadata_->GetRadix(); }
    std::uint32_t GetInputOutputType() override { return direction_; }
    std::int16_t GetPrecision() override { return metadata_->GetPrecision(); }
    std::int16_t GetScale() override { return metadata_->GetScale(); }
    Support::EncodingId GetEncoding() override { return metadata_->GetEncoding(); }
    std::int16_t GetSqlType() override { return metadata_->GetSqlType(); }
    std::uint32_t GetNullable() override { return nullable_; }
    bool IsUnsigned() override { return metadata_->IsUnsigned(); }
    std::uint16_t GetParameterNumber() override { return number_; }
    bool IsFlagged() override { return flagged_; }
    bool IsUnnamed() override { return unnamed_; }
    void SetFlagged(bool flagged) override { flagged_ = flagged; }
    void SetLength(std::uint32_t length) override { metadata_->SetLengthOrIntervalPrecision(length); }
    void SetColumnSize(std::uint32_t size) override { metadata_->SetLengthOrIntervalPrecision(size); }
    void SetName(const tavrin_wstring& name) override { name_ = name; }
    void SetInputOutputType(std::uint32_t direction) override { direction_ = direction; }
    void SetPrecision(std::int16_t precision) override { metadata_->SetPrecision(precision); }
    void SetScale(std::int16_t scale) override { metadata_->SetScale(scale); }
    // The request is dropped; GetEncoding goes on answering from the metadata.
    void SetEncoding(Support::EncodingId) override {}
    void SetNullable(std::uint32_t nullable) override { nullable_ = nullable; }
    void SetSqlType(std::int16_t sql_type) override {
        TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().ChangeSqlType(sql_type, *metadata_);
        // The old value was made for the previous type; the next Value() makes one that fits the
        // new type.
        value_.reset();
    }
    void SetUnnamed(bool unnamed) override { unnamed_ = unnamed; }

    // IParameterSource
    std::uint32_t GetOctetLength() override {
        // Asked first, so a wide type counts two bytes per character whatever IsCharacter says of
        // it: length 10 gives 20 bytes. Narrow text and binary give 10, and other types take their
        // size from the metadata.
        if (metadata_->IsWideCharacter()) {
            return 2 * GetLength();
        }
        if (metadata_->IsCharacter() || metadata_->IsBinary()) {
            return GetLength();
        }
        return static_cast<std::uint32_t>(metadata_->GetOctetLength());
    }
    bool IsAvailable() override { return true; }
    void SetUnsigned(bool is_unsigned) override { metadata_->SetUnsigned(is_unsigned); }
    TypedDataWrapper::SqlData& GetOutputData() override {
        // Input/output and output parameters pass straight to the value, even when marked as
        // default.
        if (direction_ == Lumo::kParamInput) {
            if (default_) {
                throw Lumo::WriteToDefaultParamException(kServerParameters,
                                                         tavrin_wstring("WriteToDefaultParam"), -1, -1);
            }
            throw Lumo::WriteToInputParamException(kServerParameters, tavrin_wstring("WriteToInputParam"), -1,
                                                   -1);
        }
        return Value();
    }
    bool HasPushedData() override { return pushed_; }
    bool IsNull() override { return Value().IsNull(); }
    bool IsDefault() override { return default_; }
    const std::byte* GetInputDataBuffer(std::uint32_t& length) override {
        // Going through GetInputData applies its refusals here too. A null value yields a null
        // pointer and length 0, whereas an empty text yields length 0 with the value's own buffer.
        const TypedDataWrapper::SqlData& value = GetInputData();
        length = value.IsNull() ? 0 : value.GetLength();
        return value.IsNull() ? nullptr : value.GetBuffer();
    }
    const TypedDataWrapper::SqlData& GetInputData() override {
        // The refusals are tried in a fixed order: direction, default, pushed. An output parameter
        // marked as default therefore reports its direction.
        if (direction_ == Lumo::kParamOutput) {
            throw Lumo::ReadFromOutputParamException(kServerParameters,
                                                     tavrin_wstring("CannotReadFromOutputParam"), -1, -1);
        }
        if (default_) {
            throw Lumo::NoDataInputParamException(kServerParameters,
                                                  tavrin_wstring("CannotReadFromDefaultParam"));
        }
        if (pushed_) {
            throw Lumo::NoDataInputParamException(kServerParameters,
                                                  tavrin_wstring("CannotReadFromPushedParam"));
        }
        return Value();
    }

private:
    void Clear() {
        default_ = false;
        pushed_ = false;
        // Reaches through Value(), so even a setter that stores no data creates the value from the
        // current metadata.
        Value().SetNull(false);
    }

    std::uint16_t number_;
    std::uint32_t direction_;
    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata_;
    std::unique_ptr<TypedDataWrapper::SqlData> value_;
    tavrin_wstring name_;
    std::uint32_t nullable_ = 2;
    bool flagged_ = false;
    bool unnamed_ = true;
    bool default_ = false;
    bool pushed_ = false;
};

/// The parameters that a prepare described, by number.
class FakeParameterManager final : public Lumo::IParameterManager {
public:
    Lumo::IParameterMetadata& GetParameter(std::uint16_t number) override { return Parameter(number); }
    FakeParameter& Parameter(std::uint16_t number) {
        // Asking for an unknown number creates its parameter, so Count() includes numbers that
        // were merely looked up. Parameters live on the heap and keep their addresses while more
        // are added.
        auto& slot = parameters_[number];
        if (!slot) {
            slot = std::make_unique<FakeParameter>(number);
        }
        return *slot;
    }
    std::size_t Count() const { return parameters_.size(); }

private:
    std::map<std::uint16_t, std::unique_ptr<FakeParameter>> parameters_;
};

// Holds borrowed pointers in parameter order; the iterator hands out this one object for all its
// sets.
class FakeParameterSet final : public Lumo::IParameterSet {
public:
    std::vector<FakeParameter*> parameters;

    void GetParameters(std::vector<Lumo::IParameterSource*>& out) override {
        out.assign(parameters.begin(), parameters.end());
    }
    std::uint16_t GetParameterCount() override { return static_cast<std::uint16_t>(parameters.size()); }
};

/// Walks parameter sets; Next fills the parameters with the values of the set it moves to.
class FakeParameterSetIter final : public Lumo::IParameterSetIter {
public:
    using Filler = std::function<void(std::uint32_t set_number)>;

    // The count is independent of the number of parameters: an empty list with count 1 still makes
    // the executor run once, which is how a query without parameters is executed.
    FakeParameterSetIter(std::vector<FakeParameter*> parameters, std::uint32_t count, Filler fill = nullptr)
        : count_(count), fill_(std::move(fill)) {
        set_.parameters = std::move(parameters);
    }

    bool Next() override {
        // Starts at 0, before the first set, and set numbers begin at 1. With count 2, Next yields
        // 1 and 2, then fails at 3 without calling the filler.
        ++index_;
        if (index_ > count_) {
            return false;
        }
        if (fill_) {
            fill_(index_);
        }
        return true;
    }
    Lumo::IParameterSet& GetParameterSet() override { return set_; }
    // Past the end index_ is count_ + 1, so the last set's number is reported instead; before the
    // first Next the answer is 0.
    std::uint32_t GetParameterSetIndex() override { return index_ > count_ ? count_ : index_; }
    std::uint32_t GetParameterSetCount() override { return count_; }
    bool IsEmpty() override { return count_ == 0; }

private:
    FakeParameterSet set_;
    std::uint32_t count_;
    Filler fill_;
    std::uint32_t index_ = 0;
};

/// Each set's status; 2 (unused) until set; an error stays an error.
class FakeStatusSet final : public Lumo::IParameterSetStatusSet {
public:
    explicit FakeStatusSet(std::uint32_t count = 1) : statuses_(count, Lumo::kParamSetUnused) {}

    std::int32_t GetStatus(std::uint32_t set_number) override {
        // Set numbers begin at 1, so 0 and numbers past the count answer as an error rather than
        // read outside the vector.
        return set_number == 0 || set_number > statuses_.size() ? Lumo::kParamSetError
                                                                : statuses_[set_number - 1];
    }
    void SetStatus(std::uint32_t set_number, std::int32_t status) override {
        if (set_number == 0 || set_number > statuses_.size()) {
            return;
        }
        std::int32_t& stored = statuses_[set_number - 1];
        // These two statuses leave a stored error alone; any other status, success included,
        // replaces it.
        if ((status == Lumo::kParamSetUnused || status == Lumo::kParamSetDiagnosticsUnavailable) &&
            stored == Lumo::kParamSetError) {
            return;
        }
        stored = status;
    }
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(statuses_.size()); }
    bool IsEmpty() override { return statuses_.empty(); }
    const std::vector<std::int32_t>& Statuses() const { return statuses_; }

private:
    std::vector<std::int32_t> statuses_;
};

}  // namespace Tavrin::Brovane::Testing
