#include "server/branches/submission_change_list.h"

#include "protocol/model/string_interning.h"

namespace vscm {

ChangeList::Operation SubmissionChangeList::ToCLFileOperation(const FileOperation& op) {
  ChangeList::Operation o;
  o.Op = OpStringConverter::Intern(op.Op.value_or(""));
  o.F = op.F;
  o.RUID = op.RUID;
  o.R = op.R;
  if (op.MS) o.MS = *op.MS;
  if (op.MD) o.MD = *op.MD;
  o.FS = op.FS;
  o.MD5 = op.MD5;
  return o;
}

ChangeList SubmissionChangeList::ToChangeList(
    const std::vector<const FileOperation*>& operations) const {
  ChangeList cl;
  cl.Id = Id;
  cl.R = RepositoryStrings::Intern(R);
  cl.B = BranchStrings::Intern(B);
  cl.U = UserStrings::Intern(U);
  cl.W = WorkspaceStrings::Intern(W);
  cl.D = D;
  cl.T = T;
  cl.O->reserve(operations.size());
  for (const FileOperation* op : operations) cl.O->push_back(ToCLFileOperation(*op));
  return cl;
}

ChangeList SubmissionChangeList::ToChangeList() const {
  std::vector<const FileOperation*> all;
  all.reserve(O.size());
  for (const FileOperation& op : O) all.push_back(&op);
  return ToChangeList(all);
}

}  // namespace vscm
