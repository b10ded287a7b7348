/*
 * Checks that the registry owns one object per kind and deletes it when it is replaced, cleared or
 * destroyed together with the registry. Each LoggedObject appends its id to a vector of the test
 * when it dies, so both the number and the order of deletions can be read afterwards. That vector
 * is declared before the registry, because the registry's destructor may still write to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Support/ErrorException.h"
#include "Support/TypedObjectRegistry.h"

namespace Tavrin::Support {
namespace {

// Records its own deletion in a shared log.
class LoggedObject final : public ITypedObject {
public:
    LoggedObject(int id, std::vector<int>& deleted) : id_(id), deleted_(deleted) {}
    ~LoggedObject() override { deleted_.push_back(id_); }

private:
    int id_;
    std::vector<int>& deleted_;
};

TEST(TypedObjectRegistry, InstallReplacesAndDeletesTheEarlierObject) {
    std::vector<int> deleted;
    TypedObjectRegistry registry;
    EXPECT_EQ(registry.Get(TypedObjectKind::TypeClassifier), nullptr);

    auto first = std::make_unique<LoggedObject>(1, deleted);
    // Taken before the move, to compare identity once the registry owns the object.
    auto* first_ptr = first.get();
    registry.Install(TypedObjectKind::TypeClassifier, std::move(first));
    EXPECT_EQ(registry.Get(TypedObjectKind::TypeClassifier), first_ptr);
    EXPECT_EQ(registry.Get(TypedObjectKind::CTypeClassifier), nullptr);

    registry.Install(TypedObjectKind::TypeClassifier, std::make_unique<LoggedObject>(2, deleted));
    EXPECT_EQ(deleted, std::vector<int>{1});
    // Installing null deletes the held object and leaves the kind empty.
    registry.Install(TypedObjectKind::TypeClassifier, nullptr);
    EXPECT_EQ(deleted, (std::vector<int>{1, 2}));
    EXPECT_EQ(registry.Get(TypedObjectKind::TypeClassifier), nullptr);
}

TEST(TypedObjectRegistry, ClearAndDestructionDeleteEveryObject) {
    std::vector<int> deleted;
    {
        TypedObjectRegistry registry;
        registry.Install(TypedObjectKind::ConverterFactory, std::make_unique<LoggedObject>(0, deleted));
        registry.Install(TypedObjectKind::CTypeClassifier, std::make_unique<LoggedObject>(4, deleted));
        registry.Clear();
        // Object 0 went in before object 4 and is expected to be deleted after it.
        EXPECT_EQ(deleted, (std::vector<int>{4, 0}));
        EXPECT_EQ(registry.Get(TypedObjectKind::ConverterFactory), nullptr);

        // The registry can be filled again after Clear; this object dies with the registry at the
        // end of the scope.
        registry.Install(TypedObjectKind::DataFactory, std::make_unique<LoggedObject>(1, deleted));
    }
    EXPECT_EQ(deleted, (std::vector<int>{4, 0, 1}));
}

TEST(TypedObjectRegistry, KindsOutsideTheEnumerationIndexNothing) {
    std::vector<int> deleted;
    TypedObjectRegistry registry;
    const auto bad_kind = static_cast<TypedObjectKind>(kTypedObjectKindCount);
    // Get answers null for a kind outside the range, while Install below throws.
    EXPECT_EQ(registry.Get(bad_kind), nullptr);
    EXPECT_EQ(registry.Get(static_cast<TypedObjectKind>(-1)), nullptr);
    try {
        // Ownership passes with the call, so the object has to be deleted although the install is
        // refused.
        registry.Install(bad_kind, std::make_unique<LoggedObject>(7, deleted));
        ADD_FAILURE() << "no exception";
    } catch (const InvalidArgumentException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "InvalidArgumentParam");
        ASSERT_EQ(error.GetParameters().size(), 3u);
        EXPECT_EQ(error.GetParameters()[0].GetAsUTF8(), "in_kind");
    }
    EXPECT_EQ(deleted, std::vector<int>{7});  // the refused object is not leaked
}

}  // namespace
}  // namespace Tavrin::Support
