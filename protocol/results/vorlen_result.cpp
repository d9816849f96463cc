/*
 * Fills a result's message key and arguments, renders a result as one line of text, and binds its
 * four members to their names in the record contract.
 */
#include "protocol/results/vorlen_result.h"

#include <algorithm>
#include <iterator>

namespace vscm {
namespace {

// An empty string is blank too, since all_of holds for an empty range.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

}  // namespace

VSCM_DEFINE_CONTRACT(VorlenResult, "VorlenSCM.VorlenResult", "VorlenSCM") {
  c.Member("Code", &VorlenResult::Code);
  c.Member("Msg", &VorlenResult::Msg);
  c.Member("MsgKey", &VorlenResult::MsgKey);
  c.Member("MsgArgs", &VorlenResult::MsgArgs);
}

// Replaces key and arguments together, so none of an earlier message remain; Code and Msg stay as
// they are.
VorlenResult& VorlenResult::SetMessage(UserTextId msg_key,
                                       std::optional<std::vector<std::string>> msg_args) {
  if (msg_key == UserTextId::None) {
    MsgKey.reset();
  } else {
    MsgKey = vscm::ToString(msg_key);
  }
  if (msg_args) {
    MsgArgs = ToMsgArgs(std::move(*msg_args));
  } else {
    MsgArgs.reset();
  }
  return *this;
}

MsgArgList VorlenResult::ToMsgArgs(std::vector<std::string> args) {
  // Moves each string into its optional; args is a by-value parameter, so emptying it affects
  // nobody else.
  return MsgArgList(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
}

std::string VorlenResult::ToString() const {
  std::string text = ResultCodeToString(Code);
  if (Msg) {
    text += ": ";
    text += *Msg;
  } else if (MsgKey && !IsBlank(*MsgKey)) {
    text += ": ";
    text += *MsgKey;
  }
  return text;
}

}  // namespace vscm
