// VorlenResult: the base of every result record and itself the reply of operations that return
// nothing more. A result carries a ResultCode (Ok is success) and optionally a plain English
// message or the key of a user-catalogue message with its arguments. Failures travel as results,
// never as exceptions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"
#include "foundation/text/text_id.h"
#include "foundation/values/result_code.h"

namespace vscm {

// The arguments of a result message. An argument may be null, as another peer may send it; it
// is kept null, so that the result travels on as it came.
using MsgArgList = std::vector<std::optional<std::string>>;

class VorlenResult : public Record {
 public:
  VorlenResult() = default;
  explicit VorlenResult(ResultCode code) : Code(code) {}
  VorlenResult(ResultCode code, std::string msg) : Code(code), Msg(std::move(msg)) {}
  VorlenResult(ResultCode code, UserTextId msg_key, std::vector<std::string> msg_args)
      : Code(code) {
    SetMessage(msg_key, std::move(msg_args));
  }

  // MsgKey = the member name of msg_key (absent for None); MsgArgs = msg_args.
  VorlenResult& SetMessage(UserTextId msg_key, std::optional<std::vector<std::string>> msg_args);
  // The arguments as MsgArgs holds them.
  static MsgArgList ToMsgArgs(std::vector<std::string> args);

  bool IsOk() const { return Code == ResultCode::Ok; }

  // The code's name (its unsigned number when it is no member), then ": " and Msg when Msg is
  // present (even empty), else ": " and MsgKey when MsgKey is not blank. Client failure log
  // lines show results in this form.
  std::string ToString() const;

  ResultCode Code = ResultCode::Ok;
  // A plain message in English, already formatted; may be absent.
  std::optional<std::string> Msg;
  // The name of a UserTextId member, for a message shown in the reader's language; may be absent.
  std::optional<std::string> MsgKey;
  // The arguments that fill the placeholders of the message at MsgKey; may be absent.
  std::optional<MsgArgList> MsgArgs;

  VSCM_RECORD(VorlenResult);
};

}  // namespace vscm
