/*
 * Gives data-store connections their shared base: it fills a property map with defaults, answers
 * property and setting queries, and throws for operations the base does not support. The
 * constructor runs SetDefaultProperties, which walks the switched groups and then the plain table,
 * sending each row through SetProperty, the path that later changes take too. The login settings
 * are a separate store, filled by an implementation; GetDSN and GetLocale read them once, so they
 * must be filled before the first call to either. Logger and message source are reached through
 * the parent environment.
 */
#include "Lumo/LumoConnection.h"

#include <array>
#include <cstddef>

#include "Lumo/IDriver.h"
#include "Lumo/IEnvironment.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoPropertyDefault.h"
#include "Support/NumberConverter.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Lumo {

using Support::AttributeData;
using Support::NumberConverter;

namespace {

// Passed by GetRequiredSetting, so that a missing login setting carries this state; the other
// LumoExceptions thrown here name no state.
constexpr DiagState kInvalidAuthorization = 47;  // "28000"

// Defaults that describe one kind of support and are switched together: the value pair of each key
// is (on, off). Catalogs and schemas are on; keys 16 and 40, and procedures, are off.
struct SwitchedDefault {
    // Both halves of a pair carry the same key and type, so switching a group changes values but
    // never which keys exist.
    LumoPropertyDefault on;
    LumoPropertyDefault off;
};
// The row tables differ in length and so in array type; a pointer with a count lets one loop walk
// them all.
struct SwitchedGroup {
    bool on;
    // Points into a table with static storage, so the group owns nothing and the pointer stays
    // valid for the whole run.
    const SwitchedDefault* rows;
    std::size_t count;
};

// A row holds key, type, number and text. Text rows leave the number at 0 and numeric rows have a
// null text. With this group on, key 9 becomes "Y", key 11 "catalog" and key 12 the number 31.
constexpr std::array kCatalogDefaults{
    SwitchedDefault{{9, Support::kAttrWString, 0, u"Y"}, {9, Support::kAttrWString, 0, u"N"}},
    SwitchedDefault{{11, Support::kAttrWString, 0, u"catalog"}, {11, Support::kAttrWString, 0, u""}},
    SwitchedDefault{{12, Support::kAttrUInt32, 31, nullptr}, {12, Support::kAttrUInt32, 0, nullptr}},
};
// With this group off, key 16 gets 0 and key 40 gets "N" for the moment, until the plain table
// sets key 40 again.
constexpr std::array kKey16And40Defaults{
    SwitchedDefault{{16, Support::kAttrUInt32, 1, nullptr}, {16, Support::kAttrUInt32, 0, nullptr}},
    SwitchedDefault{{40, Support::kAttrWString, 0, u"Y"}, {40, Support::kAttrWString, 0, u"N"}},
};
// Key 81 is a 16-bit value while key 100 is a 32-bit one; the type in the row decides what kind of
// value is stored, so it has to match what readers of the key ask for.
constexpr std::array kSchemaDefaults{
    SwitchedDefault{{99, Support::kAttrWString, 0, u"schema"}, {99, Support::kAttrWString, 0, u""}},
    SwitchedDefault{{100, Support::kAttrUInt32, 31, nullptr}, {100, Support::kAttrUInt32, 0, nullptr}},
    SwitchedDefault{{81, Support::kAttrUInt16, 256, nullptr}, {81, Support::kAttrUInt16, 0, nullptr}},
};
// The group is off, so the second half of each pair applies: key 97, for example, becomes "N".
constexpr std::array kProcedureDefaults{
    SwitchedDefault{{96, Support::kAttrWString, 0, u"procedure"}, {96, Support::kAttrWString, 0, u""}},
    SwitchedDefault{{97, Support::kAttrWString, 0, u"Y"}, {97, Support::kAttrWString, 0, u"N"}},
};
// The flag in front picks the half used for a whole group. The tables must be defined above this
// one, as their addresses and sizes are taken here.
constexpr std::array kSwitchedGroups{
    SwitchedGroup{true, kCatalogDefaults.data(), kCatalogDefaults.size()},
    SwitchedGroup{false, kKey16And40Defaults.data(), kKey16And40Defaults.size()},
    SwitchedGroup{true, kSchemaDefaults.data(), kSchemaDefaults.size()},
    SwitchedGroup{false, kProcedureDefaults.data(), kProcedureDefaults.size()},
};

// Every other default, grouped by type (text, uint16, int16, int32, native unsigned, uint32) in
// ascending keys. Key 40 comes again here: "Y" is its final default whatever its group gave it.
constexpr std::array kConnectionDefaults{
    LumoPropertyDefault{1, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{2, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{10, Support::kAttrWString, 0, u"."},
    LumoPropertyDefault{13, Support::kAttrWString, 0, u""},
    LumoPropertyDefault{14, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{22, Support::kAttrWString, 0, u""},
    LumoPropertyDefault{40, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{41, Support::kAttrWString, 0, u"TEXT"},
    LumoPropertyDefault{42, Support::kAttrWString, 0, u"00.00.0000"},
    LumoPropertyDefault{46, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{55, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{58, Support::kAttrWString, 0, u"\""},
    LumoPropertyDefault{61, Support::kAttrWString, 0, u"N"},
    LumoPropertyDefault{62, Support::kAttrWString, 0, u""},
    LumoPropertyDefault{63, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{80, Support::kAttrWString, 0, u"N"},
    LumoPropertyDefault{86, Support::kAttrWString, 0, u"N"},
    LumoPropertyDefault{87, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{93, Support::kAttrWString, 0, u"N"},
    LumoPropertyDefault{94, Support::kAttrWString, 0, u"Y"},
    LumoPropertyDefault{101, Support::kAttrWString, 0, u""},
    LumoPropertyDefault{102, Support::kAttrWString, 0, u""},
    LumoPropertyDefault{132, Support::kAttrWString, 0, u"table"},
    LumoPropertyDefault{139, Support::kAttrWString, 0, u""},
    LumoPropertyDefault{150, Support::kAttrWString, 0, u"N"},
    LumoPropertyDefault{151, Support::kAttrWString, 0, u"\\"},
    LumoPropertyDefault{3, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{8, Support::kAttrUInt16, 1, nullptr},
    LumoPropertyDefault{15, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{28, Support::kAttrUInt16, 2, nullptr},
    LumoPropertyDefault{37, Support::kAttrUInt16, 1, nullptr},
    LumoPropertyDefault{38, Support::kAttrUInt16, 1, nullptr},
    LumoPropertyDefault{56, Support::kAttrUInt16, 2, nullptr},
    LumoPropertyDefault{57, Support::kAttrUInt16, 4, nullptr},
    LumoPropertyDefault{66, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{68, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{69, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{70, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{71, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{72, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{73, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{74, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{75, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{76, Support::kAttrUInt16, 255, nullptr},
    LumoPropertyDefault{78, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{83, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{84, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{85, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{88, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{89, Support::kAttrUInt16, 1, nullptr},
    LumoPropertyDefault{98, Support::kAttrUInt16, 3, nullptr},
    LumoPropertyDefault{136, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{91, Support::kAttrInt16, 1, nullptr},
    LumoPropertyDefault{17, Support::kAttrInt32, 0, nullptr},
    LumoPropertyDefault{25, Support::kAttrUIntNative, 0, nullptr},
    LumoPropertyDefault{39, Support::kAttrUIntNative, 0, nullptr},
    LumoPropertyDefault{4, Support::kAttrUInt32, 127, nullptr},
    LumoPropertyDefault{5, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{6, Support::kAttrUInt32, 256, nullptr},
    LumoPropertyDefault{7, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{18, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{19, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{20, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{21, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{23, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{24, Support::kAttrUInt32, 4096, nullptr},
    LumoPropertyDefault{26, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{27, Support::kAttrUInt32, 3, nullptr},
    LumoPropertyDefault{29, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{30, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{31, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{32, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{33, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{34, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{35, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{36, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{43, Support::kAttrUInt32, 65535, nullptr},
    LumoPropertyDefault{44, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{45, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{47, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{48, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{49, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{50, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{51, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{52, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{53, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{54, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{59, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{60, Support::kAttrUInt32, 7, nullptr},
    LumoPropertyDefault{64, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{65, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{67, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{77, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{79, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{82, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{90, Support::kAttrUInt32, 16777215, nullptr},
    LumoPropertyDefault{92, Support::kAttrUInt32, 127, nullptr},
    LumoPropertyDefault{95, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{103, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{104, Support::kAttrUInt32, 491519, nullptr},
    LumoPropertyDefault{105, Support::kAttrUInt32, 31, nullptr},
    LumoPropertyDefault{106, Support::kAttrUInt32, 16285695, nullptr},
    LumoPropertyDefault{107, Support::kAttrUInt32, 14946049, nullptr},
    LumoPropertyDefault{108, Support::kAttrUInt32, 14974975, nullptr},
    LumoPropertyDefault{109, Support::kAttrUInt32, 33554431, nullptr},
    LumoPropertyDefault{110, Support::kAttrUInt32, 31461121, nullptr},
    LumoPropertyDefault{111, Support::kAttrUInt32, 14847745, nullptr},
    LumoPropertyDefault{112, Support::kAttrUInt32, 16278527, nullptr},
    LumoPropertyDefault{113, Support::kAttrUInt32, 16285695, nullptr},
    LumoPropertyDefault{114, Support::kAttrUInt32, 16285695, nullptr},
    LumoPropertyDefault{115, Support::kAttrUInt32, 16285695, nullptr},
    LumoPropertyDefault{116, Support::kAttrUInt32, 15232799, nullptr},
    LumoPropertyDefault{117, Support::kAttrUInt32, 15757087, nullptr},
    LumoPropertyDefault{118, Support::kAttrUInt32, 14946049, nullptr},
    LumoPropertyDefault{119, Support::kAttrUInt32, 33289215, nullptr},
    LumoPropertyDefault{120, Support::kAttrUInt32, 16278527, nullptr},
    LumoPropertyDefault{121, Support::kAttrUInt32, 16285695, nullptr},
    LumoPropertyDefault{122, Support::kAttrUInt32, 16285695, nullptr},
    LumoPropertyDefault{123, Support::kAttrUInt32, 14880513, nullptr},
    LumoPropertyDefault{124, Support::kAttrUInt32, 14913281, nullptr},
    LumoPropertyDefault{125, Support::kAttrUInt32, 16285695, nullptr},
    LumoPropertyDefault{126, Support::kAttrUInt32, 14946049, nullptr},
    LumoPropertyDefault{127, Support::kAttrUInt32, 33554431, nullptr},
    LumoPropertyDefault{128, Support::kAttrUInt32, 33554431, nullptr},
    LumoPropertyDefault{129, Support::kAttrUInt32, 33289215, nullptr},
    LumoPropertyDefault{130, Support::kAttrUInt32, 33554431, nullptr},
    LumoPropertyDefault{131, Support::kAttrUInt32, 7, nullptr},
    LumoPropertyDefault{133, Support::kAttrUInt32, 511, nullptr},
    LumoPropertyDefault{134, Support::kAttrUInt32, 511, nullptr},
    LumoPropertyDefault{135, Support::kAttrUInt32, 1048575, nullptr},
    LumoPropertyDefault{137, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{138, Support::kAttrUInt32, 3, nullptr},
    LumoPropertyDefault{140, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{141, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{142, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{143, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{144, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{145, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{146, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{147, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{148, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{149, Support::kAttrUInt32, 3, nullptr},
    LumoPropertyDefault{152, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{153, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{154, Support::kAttrUInt32, 7, nullptr},
    LumoPropertyDefault{155, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{156, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{157, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{158, Support::kAttrUInt32, 16135, nullptr},
    LumoPropertyDefault{159, Support::kAttrUInt32, 16, nullptr},
    LumoPropertyDefault{160, Support::kAttrUInt32, 346, nullptr},
    LumoPropertyDefault{161, Support::kAttrUInt32, 16, nullptr},
    LumoPropertyDefault{162, Support::kAttrUInt32, 15, nullptr},
    LumoPropertyDefault{163, Support::kAttrUInt32, 6, nullptr},
    LumoPropertyDefault{164, Support::kAttrUInt32, 13, nullptr},
    LumoPropertyDefault{165, Support::kAttrUInt32, 0, nullptr},
};
// The groups hold 3 + 2 + 3 + 2 = 10 rows, but key 40 is also in the plain table, which leaves 9
// keys to the groups alone and 165 - 9 = 156 rows here. The check counts rows and does not compare
// keys: one key entered twice and another left out would still compile.
static_assert(kConnectionDefaults.size() == 156, "165 keys less the 9 that only the switched groups set");

}  // namespace

// The locale starts as the configured driver locale, so GetLocale has its fallback ready before
// any login setting is read.
LumoConnection::LumoConnection(IEnvironment& environment, bool set_defaults)
    : environment_(environment), locale_(Support::TavrinSettingReader::GetDriverLocale()), dsn_(u"") {
    // Without defaults the map is empty, and GetProperty throws for a key until something sets it.
    if (set_defaults) {
        SetDefaultProperties();
    }
}

// The members clean up after themselves. The environment and both listeners are merely referred
// to, so they are not freed here.
LumoConnection::~LumoConnection() = default;

// The base has no transactions: BeginTransaction, Commit and Rollback all throw, so an
// implementation that offers transactions has to override the three together.
void LumoConnection::BeginTransaction() { throw LumoException(tavrin_wstring(kFuncNotSupported), -1, -1); }

// Copies from the property map alone; the login settings are not part of it.
void LumoConnection::CloneProperties(Support::AttributeDataMap& properties) const {
    properties_.CloneInto(properties);
}

void LumoConnection::Commit() { throw LumoException(tavrin_wstring(kFuncNotSupported), -1, -1); }

// Agrees with IsCustomProperty, which answers false for every key. An implementation with custom
// keys must override that method together with the two getters and SetCustomProperty, or they will
// contradict each other.
Support::SharedAttributeData LumoConnection::GetCustomProperty(std::int32_t key) const {
    throw LumoException(tavrin_wstring(kCustomPropNotFound), {NumberConverter::ConvertInt32ToWString(key)},
                        -1, -1);
}

std::int32_t LumoConnection::GetCustomPropertyType(std::int32_t key) const {
    throw LumoException(tavrin_wstring(kCustomPropNotFound), {NumberConverter::ConvertInt32ToWString(key)},
                        -1, -1);
}

// The result is fixed by the first call. Settings changed after that are not seen, even if the
// first call found no "DSN" entry.
tavrin_wstring LumoConnection::GetDSN() {
    // A separate flag is needed because an empty text is a valid answer and cannot mark "not read
    // yet".
    if (!dsn_cached_) {
        const auto found = settings_.find(tavrin_wstring(u"DSN"));
        if (found != settings_.end()) {
            dsn_ = found->second.GetWString();
        }
        // Set whether or not the entry was found, so a missing setting is looked up just once. If
        // reading the value throws, the flag stays false and the next call tries again.
        dsn_cached_ = true;
    }
    return dsn_;
}

// Works like GetDSN, except that the member already holds the driver locale, which is what remains
// when there is no "LOCALE" entry.
std::string LumoConnection::GetLocale() {
    if (!locale_cached_) {
        const auto found = settings_.find(tavrin_wstring(u"LOCALE"));
        if (found != settings_.end()) {
            // Replaces the driver locale for good; the configured value is not kept anywhere in
            // this object.
            locale_ = found->second.GetAsUTF8();
        }
        locale_cached_ = true;
    }
    return locale_;
}

// The connection keeps no logger of its own; it asks the driver above its environment on each
// call, so both must still be alive.
Support::ILogger* LumoConnection::GetLog() { return GetParentEnvironment().GetParentDriver().GetLog(); }

// Stops at the environment, one level below the driver that GetLog goes to.
Support::IMessageSource* LumoConnection::GetMessageSource() {
    return GetParentEnvironment().GetMessageSource();
}

// Returns shared ownership, so a caller can go on using the value after another call has replaced
// it in the map.
Support::SharedAttributeData LumoConnection::GetProperty(std::int32_t key) const {
    Support::SharedAttributeData value = properties_.Find(key);
    // An empty pointer means the map has no value for the key. It becomes an exception carrying
    // the key, so callers may use the result without a null test.
    if (!value) {
        throw LumoException(tavrin_wstring(kLumoConnPropNotFound),
                            {NumberConverter::ConvertInt32ToWString(key)}, -1, -1);
    }
    return value;
}

void LumoConnection::Rollback() { throw LumoException(tavrin_wstring(kFuncNotSupported), -1, -1); }

void LumoConnection::SetCustomProperty(std::int32_t key, std::unique_ptr<AttributeData> value) {
    // The value was handed over with the call, so it is freed here and the caller has nothing left
    // to release.
    value.reset();
    throw LumoException(tavrin_wstring(kCustomPropNotFound), {NumberConverter::ConvertInt32ToWString(key)},
                        -1, -1);
}

// Checks first and stores afterwards: when the catalog is refused, neither the map nor the change
// count has been touched.
void LumoConnection::SetProperty(std::int32_t key, std::unique_ptr<AttributeData> value) {
    // Just the current catalog is checked; other keys are stored as they come. A null value skips
    // the check, since there is no text to test.
    if (key == kConnPropCurrentCatalog && value) {
        // The reference points into the value, so it may be used only before the value is moved
        // into the map below.
        const tavrin_wstring& catalog = value->GetWStringValue();
        // A virtual call, so a derived class can narrow the accepted names. While the base
        // constructor is setting defaults, this class's own version runs instead, and the default
        // of key 22 passes without a derived check.
        if (!IsValidCatalog(catalog)) {
            throw InvalidCatalogException(Support::kComponentLumo, tavrin_wstring(kInvalidCurrentCatalog),
                                          {catalog});
        }
    }
    properties_.Set(key, std::move(value));
    // Counted after the store has succeeded. Setting a key to the value it already has counts too,
    // so the number tells of calls and not of real differences.
    NotePropertyChange();
}

// The base knows no dialect of its own, so the statement goes through unchanged; an implementation
// that has to translate SQL overrides this.
void LumoConnection::ToNativeSQL(const tavrin_wstring& sql, tavrin_wstring& native_sql) { native_sql = sql; }

// The hook behind SetProperty's check of key 22. An override that returns false makes SetProperty
// throw InvalidCatalogException.
bool LumoConnection::IsValidCatalog(const tavrin_wstring&) { return true; }

// Meant for settings that must be there by now: a missing one ends in an exception, whereas
// VerifyRequiredSetting records it in a response and carries on.
Support::Variant LumoConnection::GetRequiredSetting(const tavrin_wstring& name,
                                                    const Support::VariantMap& settings) {
    const auto found = settings.find(name);
    if (found == settings.end()) {
        throw LumoException(kInvalidAuthorization, tavrin_wstring(kLumoReqSettingNotFound), {name}, -1, -1);
    }
    // Handed back by value and not as a reference into the map. The content is not examined, so a
    // caller that needs a certain type or a non-empty text must test for it.
    return found->second;
}

// Call it once for each setting wanted. Missing ones gather in the response, so a client can be
// told of them all together and not one failure at a time.
void LumoConnection::VerifyRequiredSetting(const tavrin_wstring& name, const Support::VariantMap& request,
                                           ConnectionSettingMap& response) {
    // Presence of the name is enough; the value is not looked at, and nothing is added to the
    // response or removed from it.
    if (request.contains(name)) {
        return;
    }
    auto setting = std::make_unique<ConnectionSetting>(ConnectionSetting::kKindOptional);
    setting->SetLabel(name);
    setting->AddValue(Support::Variant(tavrin_wstring(u"?")));
    // An entry already stored under this name is replaced and freed, so repeated calls leave one
    // entry per name.
    response.insert_or_assign(name, std::move(setting));
}

// Order matters: the groups go first and the plain table second, because a later row for the same
// key wins. Each row also raises the change count, so a fresh connection with defaults stands at
// 10 + 156 = 166 changes for 165 keys.
void LumoConnection::SetDefaultProperties() {
    // The base's own SetProperty: the derived connection does not exist yet.
    for (const auto& group : kSwitchedGroups) {
        for (std::size_t i = 0; i < group.count; ++i) {
            // One flag decides for the whole group, so related keys cannot end up half on and half
            // off.
            const LumoPropertyDefault& row = group.on ? group.rows[i].on : group.rows[i].off;
            // Each row yields a newly made value whose ownership passes to the map; the constant
            // tables are only read.
            LumoConnection::SetProperty(row.key, MakePropertyValue(row));
        }
    }
    // For key 40 this loop replaces the "N" from its switched-off group with "Y".
    for (const auto& row : kConnectionDefaults) {
        LumoConnection::SetProperty(row.key, MakePropertyValue(row));
    }
}

}  // namespace Tavrin::Lumo
