#pragma once

#include <cstdint>

#include "Support/IDriverServices.h"

namespace Tavrin::Lumo {

/// The data-store driver: one per process, held by LumoDriverSingleton. Its logger, message source and
/// properties come from Support::IDriverServices, through which the Support layer reaches it.
class IDriver : public Support::IDriverServices {
public:
    ~IDriver() override = default;

    /// The opaque word that SetContextWord stored.
    virtual std::uint32_t GetContextWord() const = 0;
    virtual void SetContextWord(std::uint32_t word) = 0;
};

}  // namespace Tavrin::Lumo
