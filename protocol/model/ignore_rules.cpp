/*
 * Gives the ignore rules their stored form and supplies the starting rule set, the emptying of a
 * set and its copying for another directory.
 */
#include "protocol/model/ignore_rules.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(IgnoreRules::IgnoreRuleSet, "VorlenSCM.IgnoreRules+IgnoreRuleSet",
                     "VorlenSCM") {
  using S = IgnoreRules::IgnoreRuleSet;
  c.Member("RepositoryPath", &S::RepositoryPath);
  c.Member("Directories", &S::Directories);
  c.Member("Files", &S::Files);
  c.Member("Extensions", &S::Extensions);
  c.Member("DirectoryNames", &S::DirectoryNames);
  c.Member("Exceptions", &S::Exceptions);
}

VSCM_DEFINE_CONTRACT(IgnoreRules, "VorlenSCM.IgnoreRules", "VorlenSCM") {
  c.Member("RuleSetsByPath", &IgnoreRules::RuleSetsByPath);
}

IgnoreRules::IgnoreRules() { RuleSetsByPath.insert_or_assign("", IgnoreRuleSet()); }

// Names each list, so a list added to the record must be added here too; Clone copies the whole
// record and picks it up by itself.
void IgnoreRules::IgnoreRuleSet::Clear() {
  Directories.clear();
  Files.clear();
  Extensions.clear();
  DirectoryNames.clear();
  Exceptions.clear();
}

IgnoreRules::IgnoreRuleSet IgnoreRules::IgnoreRuleSet::Clone() const {
  IgnoreRuleSet copy = *this;
  copy.RepositoryPath.clear();
  return copy;
}

}  // namespace vscm
