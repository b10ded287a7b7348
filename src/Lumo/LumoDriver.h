#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Lumo/IDriver.h"
#include "Lumo/LumoPropertyMap.h"
#include "Support/AttributeData.h"
#include "Support/CriticalSection.h"
#include "Support/LumoMessageSource.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// Driver property keys that this system reads.
inline constexpr LumoDriverPropertyKey kDriverPropComponentName = 3;
inline constexpr LumoDriverPropertyKey kDriverPropVersion = 5;
inline constexpr LumoDriverPropertyKey kDriverPropTranslateSql = 10;
inline constexpr LumoDriverPropertyKey kDriverPropSqlCharEncoding = 14;
inline constexpr LumoDriverPropertyKey kDriverPropDataCharEncoding = 15;
inline constexpr LumoDriverPropertyKey kDriverPropMemoryStrategy = 18;
inline constexpr LumoDriverPropertyKey kDriverPropMemoryLimit = 19;
inline constexpr LumoDriverPropertyKey kDriverPropIntegratedSecurity = 20;
inline constexpr LumoDriverPropertyKey kDriverPropCatalogFiltering = 22;
inline constexpr LumoDriverPropertyKey kDriverPropMemoryThreshold = 23;
inline constexpr LumoDriverPropertyKey kDriverPropSecurityExchangeText = 24;

/// Bits of the integrated-security flags (driver property 20).
inline constexpr LumoSecurityFlags kIntegratedSecurityEnabled = 0x00000001;
inline constexpr LumoSecurityFlags kIntegratedSecurityImpersonate = 0x20000000;
inline constexpr LumoSecurityFlags kIntegratedSecurityAllowFailedAuth = 0x40000000;
inline constexpr LumoSecurityFlags kIntegratedSecurityRequired = 0x80000000;

/// The base of every data-store driver: the property map with its 27 defaults, the message source, a
/// logger made on first use, the context word and the stop flag. An implementation supplies
/// CreateEnvironment, may override GetLog, and stores its own properties with SetProperty.
///
/// Any thread may call any operation; the property map and the logger's creation are locked.
class LumoDriver : public IDriver {
public:
    static constexpr std::int32_t kVersionMajor = 1;
    static constexpr std::int32_t kVersionMinor = 0;
    static constexpr std::int32_t kVersionBuild = 1;
    /// The largest memory limit, in megabytes, whose byte count fits the 32-bit property 19.
    static constexpr std::uint32_t kMaxMemoryLimitMegabytes = 4095;

    /// Builds the defaults, reading the application encoding and the memory-manager settings.
    LumoDriver();
    ~LumoDriver() override;
    LumoDriver(const LumoDriver&) = delete;
    LumoDriver& operator=(const LumoDriver&) = delete;

    // IDriver
    /// A file logger for "driver.log", made on the first call; a failure propagates and the next call
    /// tries again.
    Support::ILogger* GetLog() override;
    ThreadCallback GetThreadCallback() override { return nullptr; }
    std::uint32_t GetContextWord() const override { return context_word_.load(std::memory_order_acquire); }
    Support::IMessageSource* GetMessageSource() override { return &message_source_; }
    Support::SharedAttributeData GetProperty(std::int32_t key) const override;
    bool IsStopRequested() const override { return stop_requested_.load(std::memory_order_acquire); }
    void RequestStop() override { stop_requested_.store(true, std::memory_order_release); }
    void SetContextWord(std::uint32_t word) override { context_word_.store(word, std::memory_order_release); }
    std::unique_ptr<TypedDataWrapper::TypedDataWrapperFactory> CreateTypedDataFactories() override;
    /// From the installed SecurityProvider, over this driver's logger. Throws LumoException
    /// "FuncNotSupported" when no provider is installed.
    std::unique_ptr<Support::ICredentialFactory> CreateCredentialFactory() override;

    /// Stores the value, which the driver takes over, replacing the key's value. Implementations call
    /// it from their constructor.
    void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value);

    /// The version text of property 5: "%02d.%02d.%04d" of major, minor and build.
    static Support::tavrin_wstring GetVersionText();

private:
    void SetDefaultProperties();
    void SetMemoryManagerProperties();

    Support::LumoMessageSource message_source_;
    std::atomic<std::uint32_t> context_word_{0};
    LumoPropertyMap properties_;
    Support::CriticalSection log_lock_;
    std::unique_ptr<Support::ILogger> log_;
    std::atomic<bool> stop_requested_{false};
};

}  // namespace Tavrin::Lumo
