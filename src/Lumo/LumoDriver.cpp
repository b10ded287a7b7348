/*
 * Fills a new driver's property map, then serves its properties, logger and factories.
 * Construction stores fixed tables of defaults around three computed parts: the version text, the
 * application encoding and the memory manager's settings. Those memory settings are read as text
 * and checked here, and one that is unreadable or out of range gives way to a usable value instead
 * of an exception. The map and the logger are shared between threads, the logger being made under
 * its own lock when first needed.
 */
#include "Lumo/LumoDriver.h"

#include <array>
#include <cstdio>
#include <string>

#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoPropertyDefault.h"
#include "Support/ErrorException.h"
#include "Support/FileLogger.h"
#include "Support/ICredentialFactory.h"
#include "Support/MemoryManager.h"
#include "Support/NumberConverter.h"
#include "Support/SecurityProvider.h"
#include "Support/SupportMessages.h"
#include "Support/TavrinSettingReader.h"
#include "TypedDataWrapper/Registry/ConverterTables.h"
#include "TypedDataWrapper/TypedDataWrapperFactory.h"

namespace Tavrin::Lumo {

using Support::AttributeData;
using Support::CriticalSectionLock;
using Support::NumberConverter;
using Support::TavrinSettingReader;

namespace {

constexpr const char* kNamespace = "Tavrin::Lumo";
constexpr const char* kClass = "LumoDriver";

constexpr std::uint32_t kDefaultLimitMegabytes = 1024;
constexpr std::uint32_t kMaxThresholdPercent = 100;

// The fixed defaults before the application encoding (key 14), in the order they are stored.
constexpr std::array kLeadingDefaults{
    LumoPropertyDefault{1, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{2, Support::kAttrUInt32, 0, nullptr},
};
constexpr std::array kMiddleDefaults{
    LumoPropertyDefault{3, Support::kAttrWString, 0, u""},
    LumoPropertyDefault{4, Support::kAttrWString, 0, u"03.52"},
    LumoPropertyDefault{16, Support::kAttrWString, 0, u"1995"},
    LumoPropertyDefault{6, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{7, Support::kAttrInt32, 65532, nullptr},
    LumoPropertyDefault{9, Support::kAttrInt32, 65532, nullptr},
    LumoPropertyDefault{8, Support::kAttrInt32, 65532, nullptr},
    LumoPropertyDefault{10, Support::kAttrInt32, 0, nullptr},
    LumoPropertyDefault{11, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{12, Support::kAttrInt16, 0, nullptr},
    LumoPropertyDefault{13, Support::kAttrUInt32, 2, nullptr},
    LumoPropertyDefault{17, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{27, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{21, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{25, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{26, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{22, Support::kAttrUInt32, 1, nullptr},
};
constexpr std::array kTrailingDefaults{
    LumoPropertyDefault{15, Support::kAttrInt16, Support::kEncodingUtf16Le, nullptr},
    LumoPropertyDefault{20, Support::kAttrUInt32, 0, nullptr},
    LumoPropertyDefault{24, Support::kAttrWString, 0, nullptr},
};

// A setting that cannot be read counts as not set: a bad setting never fails the driver's construction.
std::string ReadSetting(std::string (*getter)()) {
    try {
        return getter();
    } catch (const Support::ErrorException&) {
        return {};
    }
}

// Unset and unreadable text both end up as 0, which passes through the same validity check as a
// configured number, so MemoryManager decides whether 0 stands or the default replaces it.
std::uint16_t ReadStrategy() {
    const std::string text = ReadSetting(&TavrinSettingReader::GetMemoryManagerStrategy);
    std::uint16_t strategy = 0;
    if (!text.empty()) {
        try {
            strategy = NumberConverter::ConvertStringToUInt16(text, true);
        } catch (const Support::ErrorException&) {
            strategy = 0;
        }
    }
    return Support::MemoryManager::IsValidStrategy(strategy) ? strategy
                                                             : Support::MemoryManager::kDefaultStrategy;
}

std::uint16_t ReadThresholdPercent() {
    const std::string text = ReadSetting(&TavrinSettingReader::GetMemoryManagerThresholdPercent);
    if (text.empty()) {
        return Support::MemoryManager::kDefaultThresholdPercent;
    }
    try {
        const std::uint32_t percent = NumberConverter::ConvertStringToUInt32(text, true);
        // Out of range falls back to the default and is not clamped: 101 gives
        // kDefaultThresholdPercent, while 100 and 0 are kept. The cast loses nothing, since the
        // value is at most 100 by then.
        return percent > kMaxThresholdPercent ? Support::MemoryManager::kDefaultThresholdPercent
                                              : static_cast<std::uint16_t>(percent);
    } catch (const Support::ErrorException&) {
        return Support::MemoryManager::kDefaultThresholdPercent;
    }
}

struct LimitSetting {
    // From 1 to kMaxMemoryLimitMegabytes whichever branch filled it, so the later shift to bytes
    // cannot overflow.
    std::uint32_t megabytes;
    // The setting asked for more than the 32-bit byte count can hold.
    bool too_large;
};

// Turns the setting into a usable limit and tells too large from merely bad. "512" gives 512;
// empty text, "0" and text that is no number give 1024 without the flag; "5000" gives 4095 with
// it, which makes the caller log a warning.
LimitSetting ReadLimitMegabytes(const std::string& text) {
    if (text.empty()) {
        return {kDefaultLimitMegabytes, false};
    }
    std::uint32_t megabytes = 0;
    try {
        megabytes = NumberConverter::ConvertStringToUInt32(text, true);
    } catch (const Support::NumberConversionOutOfRangeException& error) {
        // A number too big even for 32 bits is still a request for a large limit, so it is capped
        // just as 5000 would be. The message key separates this overflow from other range errors,
        // which get the default.
        if (error.GetMessageKey() == Support::tavrin_wstring(Support::kStrToNumConvFailedOverflow)) {
            return {LumoDriver::kMaxMemoryLimitMegabytes, true};
        }
        return {kDefaultLimitMegabytes, false};
    } catch (const Support::ErrorException&) {
        return {kDefaultLimitMegabytes, false};
    }
    if (megabytes == 0) {
        return {kDefaultLimitMegabytes, false};
    }
    if (megabytes > LumoDriver::kMaxMemoryLimitMegabytes) {
        return {LumoDriver::kMaxMemoryLimitMegabytes, true};
    }
    return {megabytes, false};
}

}  // namespace

// The body runs after all members are built, which it needs: defaults go into properties_, and an
// oversized limit setting can already create the logger here.
LumoDriver::LumoDriver() : message_source_(true) { SetDefaultProperties(); }

LumoDriver::~LumoDriver() = default;

Support::ILogger* LumoDriver::GetLog() {
    // Held across the check and the creation, so that two first callers cannot each make a logger.
    // The returned pointer stays owned by the driver and is good for as long as the driver lives.
    CriticalSectionLock lock(log_lock_);
    if (!log_) {
        log_ = std::make_unique<Support::FileLogger>(Support::tavrin_wstring(u"driver.log"));
    }
    return log_.get();
}

// Hands out a shared reference, so a caller's value survives a later SetProperty on the same key.
// LumoDriverSingleton::SetDriver relies on the throw for an absent key to refuse a driver without
// 7, 8 or 9.
Support::SharedAttributeData LumoDriver::GetProperty(std::int32_t key) const {
    Support::SharedAttributeData value = properties_.Find(key);
    if (!value) {
        throw LumoException(tavrin_wstring(kLumoDriverPropNotFound),
                            {NumberConverter::ConvertInt32ToWString(key)}, -1, -1);
    }
    return value;
}

std::unique_ptr<TypedDataWrapper::TypedDataWrapperFactory> LumoDriver::CreateTypedDataFactories() {
    return std::make_unique<TypedDataWrapper::TypedDataWrapperFactory>(TypedDataWrapper::RegistryTableFillers());
}

std::unique_ptr<Support::ICredentialFactory> LumoDriver::CreateCredentialFactory() {
    Support::SecurityProvider* provider = Support::SecurityProvider::GetInstance();
    if (provider == nullptr) {
        throw LumoException(tavrin_wstring(kFuncNotSupported), -1, -1);
    }
    // GetLog is virtual, so the factory gets an implementation's own logger where there is one.
    // The result is dereferenced at once, so an override must not return null.
    return provider->CreateCredentialFactory(*GetLog());
}

void LumoDriver::SetProperty(std::int32_t key, std::unique_ptr<AttributeData> value) {
    // The replaced value goes when the returned reference does, after the map's lock.
    properties_.Set(key, std::move(value));
}

Support::tavrin_wstring LumoDriver::GetVersionText() {
    char text[32];
    // With the present constants 1, 0 and 1 this gives "01.00.0001". The widths are minimums, so
    // larger numbers lengthen the text, and snprintf would cut it at 31 characters.
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", kVersionMajor, kVersionMinor, kVersionBuild);
    return tavrin_wstring(text);
}

void LumoDriver::SetDefaultProperties() {
    for (const auto& row : kLeadingDefaults) {
        SetProperty(row.key, MakePropertyValue(row));
    }
    SetProperty(kDriverPropVersion,
                AttributeData::CreateWString(std::make_unique<tavrin_wstring>(GetVersionText())));
    for (const auto& row : kMiddleDefaults) {
        SetProperty(row.key, MakePropertyValue(row));
    }

    Support::EncodingId ansi = -1;
    try {
        ansi = TavrinSettingReader::GetAppCharEncoding();
    } catch (const Support::ErrorException&) {
        ansi = -1;
    }
    // The property records the encoding that InitializeAnsiEncoding returns and not the one asked
    // for; the two can differ, since an unreadable setting is passed in as -1.
    const Support::EncodingId installed = tavrin_wstring::InitializeAnsiEncoding(ansi);
    SetProperty(kDriverPropSqlCharEncoding, AttributeData::CreateInt16(static_cast<std::int16_t>(installed)));

    for (const auto& row : kTrailingDefaults) {
        SetProperty(row.key, MakePropertyValue(row));
    }
    SetMemoryManagerProperties();
}

void LumoDriver::SetMemoryManagerProperties() {
    SetProperty(kDriverPropMemoryStrategy, AttributeData::CreateUInt16(ReadStrategy()));

    const std::string limit_text = ReadSetting(&TavrinSettingReader::GetMemoryManagerMemoryLimit);
    const LimitSetting limit = ReadLimitMegabytes(limit_text);
    if (limit.too_large) {
        // Megabytes become bytes in the 32-bit property; a larger limit would wrap to a small one.
        // The derived driver does not exist yet, so this is the base's own logger.
        try {
            LumoDriver::GetLog()->LogWarning(
                kNamespace, kClass, "SetDefaultProperties",
                "MemoryManagerMemoryLimit %s is more than %u megabytes; using %u", limit_text.c_str(),
                kMaxMemoryLimitMegabytes, limit.megabytes);
        } catch (const Support::ErrorException&) {
            // A logger that cannot be made must not fail the driver over a setting.
        }
    }
    // Shifting by 20 multiplies by 1048576: 1024 becomes 1073741824 and 4095 becomes 4293918720,
    // which still fits, while 4096 would wrap to 0.
    SetProperty(kDriverPropMemoryLimit, AttributeData::CreateUInt32(limit.megabytes << 20));

    SetProperty(kDriverPropMemoryThreshold, AttributeData::CreateUInt16(ReadThresholdPercent()));
}

}  // namespace Tavrin::Lumo
