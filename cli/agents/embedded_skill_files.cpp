/*
 * Serves the skill files built into the program: a fixed list names each file, and a lookup
 * compares an entry's resource name with the generated table. Only that string joins the two, so a
 * name that differs between them shows up as a failed read at run time, not as a compile error.
 */
#include "cli/agents/embedded_skill_files.h"

namespace vscm {

namespace {

struct Resource {
  std::string_view name;
  std::string_view bytes;
};

// Generated at build time from resources/skills/ (resources/embed_files.cmake).
constexpr Resource kResources[] = {
#include "embedded_skill_files.inc"
};

}  // namespace

const std::vector<EmbeddedSkillFile>& EmbeddedSkillFiles::List() {
  static const std::vector<EmbeddedSkillFile> files = {
      {"vscm-cli", "SKILL.md", "VorlenSCM.Skills.vscm-cli.SKILL.md"},
      {"vscm-cl-compare", "SKILL.md", "VorlenSCM.Skills.vscm-cl-compare.SKILL.md"},
  };
  return files;
}

bool EmbeddedSkillFiles::TryReadEmbeddedSkillFile(const EmbeddedSkillFile& file, std::string* bytes,
                                                  std::string* error) {
  for (const Resource& resource : kResources) {
    // The whole name must match, letter case included.
    if (resource.name == file.ResourceName) {
      *bytes = std::string(resource.bytes);
      return true;
    }
  }
  *error = "Embedded skill resource is missing: " + file.SkillName + "/" + file.RelativePath;
  return false;
}

}  // namespace vscm
