#pragma once

#include <memory>

#include "TypedDataWrapper/ConverterTable.h"

namespace Tavrin::TypedDataWrapper {

class SqlCTypeClassifier;
class SqlConverterFactory;
class SqlDataFactory;
class SqlTypeClassifier;
class SqlTypeMetadataFactory;

/// The set of factories through which a driver supplies the five process-wide typed-data objects.
/// A driver overrides the makers of the objects it replaces. Each maker returns a new object that
/// the caller owns; the server installs them at start-up and deletes them at shutdown.
class TypedDataWrapperFactory {
public:
    /// Converter factories with empty tables.
    TypedDataWrapperFactory() = default;
    /// Converter factories whose tables the given functions fill (the converter registry's).
    explicit TypedDataWrapperFactory(const ConverterTableFillers& fillers) : fillers_(fillers) {}
    virtual ~TypedDataWrapperFactory();
    TypedDataWrapperFactory(const TypedDataWrapperFactory&) = delete;
    TypedDataWrapperFactory& operator=(const TypedDataWrapperFactory&) = delete;

    /// A converter factory with its tables filled.
    virtual std::unique_ptr<SqlConverterFactory> CreateSqlConverterFactory() const;
    virtual std::unique_ptr<SqlDataFactory> CreateSqlDataFactory() const;
    virtual std::unique_ptr<SqlTypeClassifier> CreateSqlTypeClassifier() const;
    virtual std::unique_ptr<SqlTypeMetadataFactory> CreateSqlTypeMetadataFactory() const;
    virtual std::unique_ptr<SqlCTypeClassifier> CreateSqlCTypeClassifier() const;

    /// Makes the five objects in the order above and installs each as the process-wide instance of
    /// its kind, deleting the one it replaces. Start-up only: typed-data code reads the instances
    /// without a lock.
    void InstallInstances() const;

private:
    ConverterTableFillers fillers_;
};

}  // namespace Tavrin::TypedDataWrapper
