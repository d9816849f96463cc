// Validation: the checks for texts that travel in requests and are stored by the server (names
// of users, groups, repositories, branches, workspaces, machines and file servers, login names,
// passwords, descriptions, file names, certificate thumbprints, attachment keys). Every check is
// a pure function that never fails loudly; an absent text is invalid. Lengths count UTF-16 code
// units, as the peers do; text that is not valid UTF-8 is invalid.
//
// Names that become file or folder names (repository, branch, machine, workspace, file server)
// are also refused when they are "." or "..", or end in a dot or a blank, so that no such name
// can address a parent folder or be silently altered by the file system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vscm {

class Validation {
 public:
  using Text = std::optional<std::string_view>;

  enum class Pattern {
    None,
    // ^[A-Za-z0-9._@\-]+$: ASCII letters, digits, dot, underscore, at sign, hyphen.
    UserName,
    // ^[A-Za-z0-9._\- ]+$: ASCII letters, digits, dot, underscore, hyphen, blank.
    Name,
  };

  // Not blank; min to max long; no control character.
  static bool IsValidString(Text text, size_t min, size_t max);
  // Present, 1 and min to max long, not blank, no control character, matching the pattern.
  static bool IsValidName(Text text, size_t min, size_t max, Pattern pattern = Pattern::None);

  static bool IsValidUsername(Text text);        // 4 to 64, user-name pattern
  static bool IsValidLoginName(Text text);       // 4 to 256, no pattern
  static bool IsValidGroupName(Text text);       // 4 to 64, name pattern
  static bool IsValidPassword(Text text);        // 4 to 64, name pattern
  static bool IsValidWorkspaceName(Text text);   // 4 to 64, name pattern, safe as a file name
  static bool IsValidMachineName(Text text);     // 2 to 64, name pattern, safe as a file name
  static bool IsValidRepositoryName(Text text);  // 4 to 64, name pattern, safe as a file name
  static bool IsValidBranchName(Text text);      // 1 to 64, name pattern, safe as a file name
  // File servers are named with the user-name rule, and the name is also safe as a file name.
  static bool IsValidFileServerName(Text text);
  // Not blank, 1 to 4096; line breaks and other control characters are allowed.
  static bool IsValidDescription(Text text);
  // Not blank, 2 to 4096, no control character.
  static bool IsValidFilename(Text text);

  static bool IsHexCharacter(char c);
  // Exactly 64 hexadecimal digits, not trimmed.
  static bool IsValidSha256Thumbprint(Text text);
  // Accepts 64 hexadecimal digits or the colon form ("AB:CD:..."), white space around either;
  // gives the 64 digits upper-cased. *normalized is reset first.
  static bool TryNormalizeSha256Thumbprint(Text text, std::optional<std::string>* normalized);
  // CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, judged on the part before the first dot without
  // trailing blanks and dots, ignoring case.
  static bool IsWindowsReservedDeviceName(Text text);
  // The key under which an attachment is stored, used as a file name on the server and in
  // workspaces.
  static bool IsValidChangeListAttachmentKey(Text key);

  // Not "." or "..", and not ending in a dot or a blank.
  static bool IsSafeAsFileName(std::string_view text);
};

}  // namespace vscm
