// Test records that exercise every value kind of the JSON engine, registered in a contract set
// of their own so the shared sets stay as the program builds them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/json/contract_set.h"
#include "foundation/json/record_contract.h"

namespace vscm::testing {

enum class TestColor : int32_t { None = 0, Red = 1, Blue = 2 };
enum class TestCode : uint32_t { Ok = 0, Failed = 0xFFFFFFFF };

struct TestLeaf {
  std::optional<std::string> Name;
  int32_t Count = 0;
  VSCM_NESTED_RECORD(TestLeaf);
  friend bool operator==(const TestLeaf&, const TestLeaf&) = default;
};

// Shaped like the program's version record: numbers always written.
struct TestVersion : Record {
  std::optional<std::string> ReleaseName;
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Patch = 0;
  VSCM_RECORD(TestVersion);
};

// Shaped like the result base: Code, Msg, MsgKey, MsgArgs.
struct TestResult : Record {
  TestCode Code = TestCode::Ok;
  std::optional<std::string> Msg;
  std::optional<std::string> MsgKey;
  std::optional<std::vector<std::string>> MsgArgs;
  VSCM_RECORD(TestResult);
};

struct TestDerivedResult : TestResult {
  uint64_t Id = 0;
  VSCM_RECORD(TestDerivedResult);
};

// An abstract group base with one member, and a concrete request on it.
struct TestGroupBase : Record {
  std::optional<std::string> RepositoryName;
  VSCM_RECORD(TestGroupBase);
};

struct TestAllKinds : Record {
  std::optional<std::string> Str;
  std::string Plain = "preset";
  bool Flag = false;
  int32_t I32 = 0;
  uint32_t U32 = 0;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  float F32 = 0;
  UInt128 Big = 0;
  DateTime When;
  std::optional<DateTime> MaybeWhen;
  DateTimeOffset WhenOffset;
  Guid Id;
  std::optional<Bytes> Data;
  TestColor Color = TestColor::None;
  std::optional<std::vector<std::string>> Names;
  std::vector<std::optional<TestLeaf>> Leaves;
  std::optional<std::set<uint64_t>> Uids;
  std::optional<std::map<std::string, int32_t>> ByName;
  std::optional<std::map<uint64_t, UInt128>> ByUid;
  std::optional<std::map<int32_t, std::string>> ById;
  std::optional<TestLeaf> Leaf;
  std::optional<TestResult> Nested;  // declared as the base: writes only the base's members
  VSCM_RECORD(TestAllKinds);
};

// Read through a constructor: Name is a parameter, Extra is set afterwards.
struct TestCtorRecord : Record {
  std::optional<std::string> Name = std::string("from default constructor");
  int32_t Extra = 7;
  VSCM_RECORD(TestCtorRecord);
};

// A record that contains itself, for the depth limit.
struct TestNode : Record {
  std::unique_ptr<TestNode> Child;
  VSCM_RECORD(TestNode);
};

// A record that no set covers.
struct TestUnregistered : Record {
  int32_t X = 0;
  VSCM_RECORD(TestUnregistered);
};

// Exact member-name matching, as in the workspace engine's refresh cache.
struct TestExactNames : Record {
  int64_t LWT = 0;
  VSCM_RECORD(TestExactNames);
};

// Adds the test records to the shared set and an exact-names set; idempotent.
void RegisterJsonTestRecords();

}  // namespace vscm::testing
