// EmbeddedSkillFiles: the agent skill files compiled into the program (resources/skills/), each
// known by its skill's directory name, its path below that directory and its resource name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vscm {

struct EmbeddedSkillFile {
  std::string SkillName;     // the skill's directory name
  std::string RelativePath;  // below that directory, "/" separated
  std::string ResourceName;  // the name the program stores the bytes under
};

class EmbeddedSkillFiles {
 public:
  // vscm-cli, then vscm-cl-compare.
  static const std::vector<EmbeddedSkillFile>& List();
  // The stored bytes; false with the error text when there is no such resource.
  static bool TryReadEmbeddedSkillFile(const EmbeddedSkillFile& file, std::string* bytes,
                                       std::string* error);
};

}  // namespace vscm
