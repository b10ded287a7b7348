/*
 * Builds the default typed-data objects and installs them for the whole process. InstallInstances
 * goes through the virtual makers, so what a driver overrides is installed without a change to the
 * install step. The object a maker returns is moved straight into the SetInstance of its class.
 */
#include "TypedDataWrapper/TypedDataWrapperFactory.h"

#include "TypedDataWrapper/SqlCTypeClassifier.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeClassifier.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::TypedDataWrapper {

TypedDataWrapperFactory::~TypedDataWrapperFactory() = default;

std::unique_ptr<SqlConverterFactory> TypedDataWrapperFactory::CreateSqlConverterFactory() const {
    // fillers_ is private to this class, so an override that still wants these tables has to call
    // this maker.
    return std::make_unique<SqlConverterFactory>(fillers_);
}

std::unique_ptr<SqlDataFactory> TypedDataWrapperFactory::CreateSqlDataFactory() const {
    return std::make_unique<SqlDataFactory>();
}

std::unique_ptr<SqlTypeClassifier> TypedDataWrapperFactory::CreateSqlTypeClassifier() const {
    return std::make_unique<SqlTypeClassifier>();
}

std::unique_ptr<SqlTypeMetadataFactory> TypedDataWrapperFactory::CreateSqlTypeMetadataFactory() const {
    return std::make_unique<SqlTypeMetadataFactory>();
}

std::unique_ptr<SqlCTypeClassifier> TypedDataWrapperFactory::CreateSqlCTypeClassifier() const {
    return std::make_unique<SqlCTypeClassifier>();
}

// A maker runs just before its own SetInstance. If one throws, the kinds already installed stay in
// place and the later ones keep their earlier instance.
void TypedDataWrapperFactory::InstallInstances() const {
    SqlConverterFactory::SetInstance(CreateSqlConverterFactory());
    SqlDataFactory::SetInstance(CreateSqlDataFactory());
    SqlTypeClassifier::SetInstance(CreateSqlTypeClassifier());
    SqlTypeMetadataFactory::SetInstance(CreateSqlTypeMetadataFactory());
    SqlCTypeClassifier::SetInstance(CreateSqlCTypeClassifier());
}

}  // namespace Tavrin::TypedDataWrapper
