/*
 * Builds complete JSON-RPC messages as objects and passes them all to WriteMessage, which alone
 * touches the output stream. The helpers turn loosely typed members into text and repair text
 * before it goes into a message.
 */
#include "cli/mcp/mcp_messages.h"

#include "cli/args/arg_text.h"
#include "foundation/text/unicode_text.h"

namespace vscm {

namespace McpJson {

// Type differences vanish in the result: the number 7 and the string "7" both give "7", which lets
// ids be compared as text.
std::optional<std::string> TextForm(const boost::json::value* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return std::string(value->get_string());
  return boost::json::serialize(*value);
}

const boost::json::value* Member(const boost::json::object& object, std::string_view name) {
  return object.if_contains(name);
}

// ASCII bytes are copied and everything else is decoded and encoded again. The loop depends on
// DecodeUtf8 moving the position forward. The reserved size is a starting guess, as one bad byte
// grows to the three bytes of U+FFFD.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    Utils::AppendUtf8(out, Utils::DecodeUtf8(text, pos));
  }
  return out;
}

}  // namespace McpJson

void McpWriter::WriteMessage(const boost::json::value& message) {
  // Serialised before the lock is taken, so that the lock covers just the write. Line breaks
  // inside strings come out escaped, which keeps a message on one line.
  const std::string line = boost::json::serialize(message);
  std::lock_guard lock(mu_);
  out_ << line << '\n' << std::flush;
}

void McpWriter::SendResult(const boost::json::value* id, boost::json::object result) {
  boost::json::object message;
  message["jsonrpc"] = "2.0";
  message["id"] = id != nullptr ? *id : boost::json::value(nullptr);
  message["result"] = std::move(result);
  WriteMessage(message);
}

void McpWriter::SendError(const boost::json::value* id, int code, std::string_view text,
                          std::string_view data) {
  boost::json::object error;
  error["code"] = code;
  error["message"] = text.empty() ? std::string_view("Error") : text;
  // Repaired because this text can quote what the client sent or what an exception said.
  if (!ArgText::IsBlank(data)) error["data"] = McpJson::ValidUtf8(data);
  boost::json::object message;
  message["jsonrpc"] = "2.0";
  message["id"] = id != nullptr ? *id : boost::json::value(nullptr);
  message["error"] = std::move(error);
  WriteMessage(message);
}

void McpWriter::SendNotification(std::string_view method, boost::json::object params) {
  boost::json::object message;
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  message["params"] = std::move(params);
  WriteMessage(message);
}

}  // namespace vscm
