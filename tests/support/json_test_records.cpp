/*
 * Ties the fields of the test records to their JSON member names and registers the records in two
 * contract sets, so that JSON tests can use them. A contract block alone only describes a record;
 * RegisterJsonTestRecords puts it into a set, so tests call that first.
 */
#include "tests/support/json_test_records.h"

#include <mutex>

#include "foundation/json/aot_type_registry.h"

namespace vscm::testing {

VSCM_DEFINE_CONTRACT(TestLeaf, "VorlenSCM.TestLeaf", "VorlenSCM") {
  c.Member("Name", &TestLeaf::Name);
  c.Member("Count", &TestLeaf::Count);
}

// The three numbers carry kNeverIgnore and ReleaseName does not, so one record covers both
// settings.
VSCM_DEFINE_CONTRACT(TestVersion, "VorlenSCM.TestVersion", "VorlenSCM") {
  c.Member("ReleaseName", &TestVersion::ReleaseName);
  c.Member("Major", &TestVersion::Major, kNeverIgnore);
  c.Member("Minor", &TestVersion::Minor, kNeverIgnore);
  c.Member("Patch", &TestVersion::Patch, kNeverIgnore);
}

VSCM_DEFINE_CONTRACT(TestResult, "VorlenSCM.TestResult", "VorlenSCM") {
  c.Member("Code", &TestResult::Code);
  c.Member("Msg", &TestResult::Msg);
  c.Member("MsgKey", &TestResult::MsgKey);
  c.Member("MsgArgs", &TestResult::MsgArgs);
}

// Lists its own Id first and then takes in the contract of TestResult, so the base members are not
// repeated here.
VSCM_DEFINE_CONTRACT(TestDerivedResult, "VorlenSCM.TestDerivedResult", "VorlenSCM") {
  c.Member("Id", &TestDerivedResult::Id);
  c.Inherit<TestResult>();
}

VSCM_DEFINE_CONTRACT(TestGroupBase, "VorlenSCM.TestGroupBase", "VorlenSCM") {
  c.Member("RepositoryName", &TestGroupBase::RepositoryName);
  c.Abstract();
}

// A field added to the record also needs a line here to become part of its contract.
VSCM_DEFINE_CONTRACT(TestAllKinds, "VorlenSCM.TestAllKinds", "VorlenSCM") {
  c.Member("Str", &TestAllKinds::Str);
  c.Member("Plain", &TestAllKinds::Plain);
  c.Member("Flag", &TestAllKinds::Flag);
  c.Member("I32", &TestAllKinds::I32);
  c.Member("U32", &TestAllKinds::U32);
  c.Member("I64", &TestAllKinds::I64);
  c.Member("U64", &TestAllKinds::U64);
  c.Member("F32", &TestAllKinds::F32);
  c.Member("Big", &TestAllKinds::Big);
  c.Member("When", &TestAllKinds::When);
  c.Member("MaybeWhen", &TestAllKinds::MaybeWhen);
  c.Member("WhenOffset", &TestAllKinds::WhenOffset);
  c.Member("Id", &TestAllKinds::Id);
  c.Member("Data", &TestAllKinds::Data);
  c.Member("Color", &TestAllKinds::Color);
  c.Member("Names", &TestAllKinds::Names);
  c.Member("Leaves", &TestAllKinds::Leaves);
  c.Member("Uids", &TestAllKinds::Uids);
  c.Member("ByName", &TestAllKinds::ByName);
  c.Member("ByUid", &TestAllKinds::ByUid);
  c.Member("ById", &TestAllKinds::ById);
  c.Member("Leaf", &TestAllKinds::Leaf);
  c.Member("Nested", &TestAllKinds::Nested);
}

// Only Name is marked as a constructor parameter; Extra is an ordinary member beside it.
VSCM_DEFINE_CONTRACT(TestCtorRecord, "VorlenSCM.TestCtorRecord", "VorlenSCM") {
  c.Member("Name", &TestCtorRecord::Name, kConstructorParameter);
  c.Member("Extra", &TestCtorRecord::Extra);
}

VSCM_DEFINE_CONTRACT(TestNode, "VorlenSCM.TestNode", "VorlenSCM") {
  c.Member("Child", &TestNode::Child);
}

// Has a contract but is deliberately in neither set below; adding it to one would defeat its use
// as an unregistered type.
VSCM_DEFINE_CONTRACT(TestUnregistered, "VorlenSCM.TestUnregistered", "VorlenSCM") {
  c.Member("X", &TestUnregistered::X);
}

VSCM_DEFINE_CONTRACT(TestExactNames, "VorlenSCM.TestExactNames", "VorlenSCM") {
  c.Member("LWT", &TestExactNames::LWT);
}

void RegisterJsonTestRecords() {
  // Many tests may call this, even from several threads; call_once lets the registration happen a
  // single time.
  static std::once_flag once;
  std::call_once(once, [] {
    // The registry is given the address of the set, so both sets are static and outlive this
    // lambda.
    static ContractSet test_set("TestJsonContext", false);
    test_set.Add<TestLeaf>();
    test_set.Add<TestVersion>();
    test_set.Add<TestResult>();
    test_set.Add<TestDerivedResult>();
    test_set.Add<TestGroupBase>();
    test_set.Add<TestAllKinds>();
    test_set.Add<TestCtorRecord>();
    test_set.Add<TestNode>();
    // These two types have no contract block in this group, so their names are passed by hand.
    test_set.Add<std::vector<std::string>>("ListString");
    test_set.Add<uint64_t>("UInt64");
    // This set is created with true where the other has false, and it holds only TestExactNames,
    // which keeps the two settings apart.
    static ContractSet exact_set("TestExactContext", true);
    exact_set.Add<TestExactNames>();
    AotJsonMetadata::RegisterContext(&exact_set);
    AotJsonMetadata::RegisterContext(&test_set);
    // The type registry is separate from the contexts above, and only TestVersion is entered in it
    // here.
    AotTypeRegistry::Add<TestVersion>();
  });
}

}  // namespace vscm::testing
