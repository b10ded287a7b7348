#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// A connection setting that a data store reports back for a login: a label, the values the client may
/// choose from, and a kind. The server sends the settings to the client when a login is incomplete.
class ConnectionSetting {
public:
    /// A setting the client has supplied and must keep supplying.
    static constexpr std::int32_t kKindRequired = 0;
    /// A setting the client has not supplied yet; a login that still lacks one is answered with an
    /// unauthenticated response instead of a connection.
    static constexpr std::int32_t kKindOptional = 1;
    /// A setting that keeps only its first value.
    static constexpr std::int32_t kKindSingleValue = 2;

    /// Null label, no values.
    explicit ConnectionSetting(std::int32_t kind);

    Support::tavrin_wstring GetLabel() const { return label_; }
    void SetLabel(const Support::tavrin_wstring& label) { label_ = label; }
    /// Appends a copy; an empty Variant, and a second value of a single-value setting, are ignored.
    void AddValue(const Support::Variant& value);
    const std::vector<Support::Variant>& GetValues() const { return values_; }
    std::int32_t GetKind() const { return kind_; }
    bool IsRequired() const { return kind_ == kKindRequired; }
    bool IsOptional() const { return kind_ == kKindOptional; }

    /// How the client is shown the setting: the name, then ":" and the label when there is a label.
    Support::tavrin_wstring GetDisplayName(const Support::tavrin_wstring& name) const;
    /// The values' texts joined by ",".
    Support::tavrin_wstring GetValuesText() const;

private:
    Support::tavrin_wstring label_;
    std::vector<Support::Variant> values_;
    std::int32_t kind_;
};

/// Setting name to the setting, which the map owns; lookups ignore letter case.
using ConnectionSettingMap =
    std::map<Support::tavrin_wstring, std::unique_ptr<ConnectionSetting>, Support::CaseInsensitiveLess>;

}  // namespace Tavrin::Lumo
