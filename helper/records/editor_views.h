// The editor-facing views of pending file operations and workspace changelists: copies that
// repeat every 64-bit identifier as decimal text, since editors' JSON numbers lose digits beyond
// 2^53. The two copies are made only from the record they wrap, so their JSON is written but
// never read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/workspace_cl.h"

namespace vscm {

// A pending file operation with SID, RUID and RL also as decimal text. Obliterate is not copied.
class UEFileOperation : public FileOperation {
 public:
  // Only lists of views need this; a view read from JSON is refused by its contract.
  UEFileOperation() = default;
  explicit UEFileOperation(const FileOperation& InOp);

  std::optional<std::string> SID_AsString;
  std::optional<std::string> RUID_AsString;
  std::optional<std::string> RL_AsString;

  VSCM_RECORD(UEFileOperation);
};

// The pending operations of one repository link.
struct UERepositoryFileOperations {
  UERepositoryFileOperations() : Ops(std::vector<UEFileOperation>()) {}
  std::optional<std::string> UID;  // the repository link's UID as decimal text
  std::optional<std::vector<UEFileOperation>> Ops;
  VSCM_NESTED_RECORD(UERepositoryFileOperations);
};

// A workspace changelist with its id and its files' UIDs also as decimal text.
class UEWorkspaceCL : public WorkspaceCL {
 public:
  // Only lists of views need this; a view read from JSON is refused by its contract.
  UEWorkspaceCL() = default;
  // Copies InCL under its lock, then fills FilesByWUID_AsStrings from the copied list.
  explicit UEWorkspaceCL(const WorkspaceCL& InCL);

  // Id in decimal, computed whenever the view is written.
  std::string Id_AsString() const { return std::to_string(Id); }

  std::optional<std::vector<std::string>> FilesByWUID_AsStrings = std::vector<std::string>();

  VSCM_RECORD(UEWorkspaceCL);
};

}  // namespace vscm
