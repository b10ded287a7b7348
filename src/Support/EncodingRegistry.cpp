/*
 * Maps encoding names to ids and ids to their properties, with the position in one constant name
 * array serving as the id. Name lookups go through an upper-cased map that is filled once, on
 * first use, and only read afterwards. A name the map does not hold is tried again through ICU's
 * aliases, and the first alias with an id wins. The property methods test hard-coded id ranges, so
 * inserting or moving a name means revising those ranges as well as the named constants.
 */
#include "Support/EncodingRegistry.h"

#include <array>
#include <map>
#include <mutex>

#include <unicode/ucnv.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

namespace {

// ICU converter names by encoding id; the position is the id.
constexpr std::array<const char*, kEncodingCount> kEncodingNames{
    "UTF-8",        "UTF-16LE",     "UTF-16BE",     "UTF-32LE",      "UTF-32BE",    "latin1",
    "cp1252",       "US-ASCII",     "ISO-8859-2",   "ISO-8859-3",    "ISO-8859-4",  "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-9",    "ISO-8859-10", "JIS_Encoding",
    "SHIFT-JIS",    "EUC-JP",       "ISO-646-IRV",  "KS-C-5601",     "ISO-2022-KR", "EUC-KR",
    "ISO-2022-JP",  "ISO-2022-JP-2", "GB-2312",     "ISO-2022-CN",   "ISO-2022-CN-EXT", "ISO-8859-13",
    "ISO-8859-14",  "ISO-8859-15",  "GBK",          "HP-ROMAN8",     "CP850",       "IBM852",
    "IBM437",       "Windows-31J",  "GB2312",       "BIG5",          "macintosh",   "IBM037",
    "IBM273",       "IBM277",       "IBM278",       "IBM280",        "IBM284",      "IBM285",
    "IBM290",       "IBM297",       "IBM420",       "IBM424",        "IBM500",      "IBM851",
    "IBM855",       "IBM857",       "IBM860",       "IBM861",        "IBM863",      "IBM864",
    "IBM865",       "IBM869",       "IBM870",       "IBM871",        "IBM918",      "IBM1026",
    "KOI8-R",       "HZ-GB-2312",   "IBM866",       "IBM775",        "IBM00858",    "IBM01140",
    "IBM01141",     "IBM01142",     "IBM01143",     "IBM01144",      "IBM01145",    "IBM01146",
    "IBM01147",     "IBM01148",     "IBM01149",     "IBM1047",       "windows-1250", "windows-1251",
    "windows-1253", "windows-1254", "windows-1255", "windows-1256",  "windows-1257", "windows-1258",
    "TIS-620",      "windows-949",  "windows-936",  "windows-950",
};
// Missing entries would leave null pointers at the end of the array, and a shifted one would
// change these letters; checking 17 and the last id, 93, catches both at compile time.
static_assert(kEncodingNames[17][0] == 'J' && kEncodingNames[93][10] == '0');
static_assert(kEncodingNames[kEncodingHz][0] == 'H' && kEncodingNames[kEncodingHz][1] == 'Z');

// ICU 72 has no converter named "ISO-646-IRV"; "ISO_646.irv:1991" is its alias of US-ASCII,
// which is the same character set.
constexpr EncodingId kIso646Irv = 20;
constexpr const char* kIso646IrvIcuName = "ISO_646.irv:1991";

using NameTable = std::map<std::string, EncodingId>;

// The function-local static is built on first call, so a lookup made during another unit's static
// initialisation still finds a constructed map.
NameTable& GetNameTable() {
    static NameTable table;
    return table;
}

std::once_flag& GetFillOnce() {
    static std::once_flag once;
    return once;
}

// Both ends of a range belong to it, so {34, 34} matches exactly one id.
bool InRanges(EncodingId id, std::initializer_list<std::pair<EncodingId, EncodingId>> ranges) {
    for (const auto& [low, high] : ranges) {
        if (id >= low && id <= high) {
            return true;
        }
    }
    return false;
}

// Being noreturn, it can end GetEncodingFromName without a return value after it.
[[noreturn]] void ThrowNotRecognised() { throw ProductException(kEncodingNotRecog); }

}  // namespace

void EncodingRegistry::FillEncodingTable() {
    // call_once makes concurrent first callers wait until the map is complete; since nothing
    // changes it later, FindEncodingId can read it without a lock.
    std::call_once(GetFillOnce(), [] {
        NameTable& table = GetNameTable();
        for (EncodingId id = 0; id < kEncodingCount; ++id) {
            std::string key = kEncodingNames[static_cast<std::size_t>(id)];
            StdString::ToUpper(key);
            table.emplace(std::move(key), id);
        }
        // An extra spelling for id 91, whose listed name is "windows-949". It must be written in
        // upper case because it does not pass through ToUpper, while every lookup key does.
        table.emplace("WINDOWS-949-2000", 91);
    });
}

EncodingId EncodingRegistry::FindEncodingId(const std::string& name) {
    FillEncodingTable();
    std::string key = name;
    StdString::ToUpper(key);
    const NameTable& table = GetNameTable();
    const auto it = table.find(key);
    // -1 cannot be mistaken for a result, as ids start at 0.
    return it == table.end() ? -1 : it->second;
}

EncodingId EncodingRegistry::GetEncodingFromName(const std::string& name) {
    const EncodingId direct = FindEncodingId(name);
    // For example, "utf-8" is found here as 0, while "UTF8" is no key and is resolved only when
    // the loop below reaches ICU's alias "UTF-8".
    if (direct != -1) {
        return direct;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::uint16_t count = ucnv_countAliases(name.c_str(), &status);
    if (U_FAILURE(status)) {
        ThrowNotRecognised();
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        // ICU functions do nothing when handed a failed status, so one bad alias would spoil all
        // later ones without this reset.
        status = U_ZERO_ERROR;
        const char* alias = ucnv_getAlias(name.c_str(), i, &status);
        if (U_FAILURE(status) || alias == nullptr) {
            continue;
        }
        const EncodingId id = FindEncodingId(alias);
        if (id != -1) {
            return id;
        }
    }
    ThrowNotRecognised();
}

// ICU may report its default under a name the table does not list, so this takes the alias search
// and not just FindEncodingId.
EncodingId EncodingRegistry::GetDefaultAnsiEncoding() { return GetEncodingFromName(ucnv_getDefaultName()); }

void EncodingRegistry::ValidateEncoding(std::int32_t id) {
    if (!IsValidEncoding(id)) {
        ThrowNotRecognised();
    }
}

std::size_t EncodingRegistry::GetCodeUnitSize(EncodingId id) {
    switch (id) {
        case kEncodingUtf16Le:
        case kEncodingUtf16Be:
            return 2;
        case kEncodingUtf32Le:
        case kEncodingUtf32Be:
            return 4;
        default:
            return 1;
    }
}

std::size_t EncodingRegistry::GetMaxCodeUnitsPerChar(EncodingId id) {
    // UTF-8 needs up to four one-byte units. UTF-16 falls through to 2 for a surrogate pair, and
    // UTF-32 (3 and 4) takes 1, so GetMaxBytesPerChar gives 4 for all three: 1 * 4, 2 * 2 and 4 *
    // 1.
    if (id == kEncodingUtf8) {
        return 4;
    }
    if (InRanges(id, {{3, 15}, {29, 31}, {34, 34}, {36, 36}, {40, 44}, {46, 50}, {52, 52}, {62, 62},
                      {66, 66}, {68, 69}, {82, 88}})) {
        return 1;
    }
    return 2;
}

bool EncodingRegistry::IsAsciiCompatible(EncodingId id) {
    return InRanges(id, {{0, 0}, {5, 16}, {20, 20}, {29, 31}, {33, 36}, {40, 40}, {54, 61}, {68, 70},
                         {82, 83}, {85, 89}});
}

// The view points at a string literal, so it stays valid for the life of the process.
std::string_view EncodingRegistry::GetEncodingName(EncodingId id) {
    return IsValidEncoding(id) ? kEncodingNames[static_cast<std::size_t>(id)] : std::string_view{};
}

// Out of range the answer is a null pointer, unlike the empty view of GetEncodingName, so a caller
// must test it before use.
const char* EncodingRegistry::GetConverterName(EncodingId id) {
    if (!IsValidEncoding(id)) {
        return nullptr;
    }
    return id == kIso646Irv ? kIso646IrvIcuName : kEncodingNames[static_cast<std::size_t>(id)];
}

}  // namespace Tavrin::Support
