#include <gtest/gtest.h>

#include <memory>

#include "TypedDataWrapper/Registry/ConverterTables.h"
#include "TypedDataWrapper/SqlConverterFactory.h"

namespace Tavrin::Brovane {
namespace {

// The bridge reads and binds every value through the converter tables that the server installs
// at start-up; its tests run with the same ones. A test that needs other converters installs them
// for its scope and puts these back.
class InstalledConverters final : public ::testing::Environment {
public:
    void SetUp() override {
        TypedDataWrapper::SqlConverterFactory::SetInstance(
            std::make_unique<TypedDataWrapper::SqlConverterFactory>(
                TypedDataWrapper::RegistryTableFillers()));
    }
    void TearDown() override { TypedDataWrapper::SqlConverterFactory::SetInstance(nullptr); }
};

[[maybe_unused]] ::testing::Environment* const kInstalled =
    ::testing::AddGlobalTestEnvironment(new InstalledConverters);

}  // namespace
}  // namespace Tavrin::Brovane
