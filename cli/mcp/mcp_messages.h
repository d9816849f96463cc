// McpWriter: writes the tool server's JSON-RPC 2.0 messages, one compact JSON line each, to the
// output captured when the server started, under one lock so that lines never interleave.
// Also the small JSON rules the server and its tool calls share (McpJson).
#pragma once

#include <boost/json.hpp>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vscm {

namespace McpJson {

// A string's own characters; any other value's JSON text; none for a missing member or null.
std::optional<std::string> TextForm(const boost::json::value* value);
// The member of that exact name, or null when absent.
const boost::json::value* Member(const boost::json::object& object, std::string_view name);
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, so that it can be written
// as a JSON string that every reader takes.
std::string ValidUtf8(std::string_view text);

}  // namespace McpJson

class McpWriter {
 public:
  explicit McpWriter(std::ostream& out) : out_(out) {}  // borrowed

  // One line of compact JSON, flushed.
  void WriteMessage(const boost::json::value& message);
  // {"jsonrpc","id","result"}: a null id when none, an empty object when no result.
  void SendResult(const boost::json::value* id, boost::json::object result = {});
  // {"jsonrpc","id","error":{"code","message","data"}}; "data" only when it is not blank.
  void SendError(const boost::json::value* id, int code, std::string_view message,
                 std::string_view data);
  // {"jsonrpc","method","params"}.
  void SendNotification(std::string_view method, boost::json::object params);

 private:
  std::mutex mu_;  // the output lock
  std::ostream& out_;
};

}  // namespace vscm
