// Untrusted command-line words: the input, split at NUL bytes, is one command line. The grammar
// places every word somewhere, and each option value goes through the list readers and the id
// parser the commands use: nothing may crash, and a value the readers accept reads the same
// when read again (tags written back as a list read back as the same tags).
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/list_readers.h"
#include "cli/args/parsed_args.h"

namespace {

// Tags written back as an option value: comma-separated when that reads back as a plain list,
// else as a JSON list (a tag holding a comma came from one, so its text is valid JSON).
std::string TagsText(const std::vector<std::string>& tags) {
  std::string joined;
  bool comma = false;
  for (const std::string& t : tags) {
    comma = comma || t.find(',') != std::string::npos;
    joined += (joined.empty() ? "" : ",") + t;
  }
  if (!comma && !vscm::ArgLists::ReadBracketedList(joined).bracketed) return joined;
  boost::json::array list;
  for (const std::string& t : tags) list.emplace_back(t);
  return boost::json::serialize(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  for (size_t at = 0; at <= bytes.size();) {
    const size_t end = std::min(bytes.find('\0', at), bytes.size());
    words.emplace_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  const vscm::ParsedArgs parsed = vscm::ParsedArgs::Parse(words);
  (void)vscm::ArgLists::GatherAllFilesFromArgs(parsed);
  (void)vscm::ArgLists::GatherAllDirectoriesFromArgs(parsed);
  for (const auto& [key, value] : parsed.Options) {
    std::string seen;
    if (!parsed.TryGetOption(key, &seen) || seen != value) std::abort();
    bool flag = false;
    (void)parsed.TryGetBool(key, false, &flag);
    (void)vscm::ParsedArgs::Unquote(value);
    (void)vscm::ParsedArgs::CleanFileListItem(value);
    (void)vscm::ParsedArgs::ParseFilesArg(value, key);
    (void)vscm::ArgLists::ReadBracketedList(value);
    std::string error;
    std::vector<std::string> texts;
    if (vscm::ArgLists::ParseTagsOption(value, &texts, &error)) {
      std::vector<std::string> again;
      if (!vscm::ArgLists::ParseTagsOption(TagsText(texts), &again, &error) || again != texts) {
        std::abort();
      }
    }
    texts.clear();
    (void)vscm::ArgLists::ParseGroupListOption(value, &texts, &error);
    texts.clear();
    (void)vscm::ArgLists::ParseOidcClearFieldsOption(value, &texts, &error);
    std::vector<int32_t> ids;
    (void)vscm::ArgLists::ParseUserListOption(value, &ids, &error);
    uint64_t id = 0;
    if (vscm::ArgLists::TryParseNumericArtifactId(value, &id)) {
      uint64_t again = 0;
      if (!vscm::ArgLists::TryParseNumericArtifactId(std::to_string(id), &again) || again != id) {
        std::abort();
      }
    }
  }
  for (const std::string& word : parsed.Positionals) {
    (void)vscm::ArgLists::ToFullPath(word);
  }
  return 0;
}
