// The helper's command table: every command name a front end may send to ProcessRequest, with
// its handler. Names match exactly, letter case included. Each group of commands keeps its rows
// beside its handlers (helper/commands/*.cpp) and is listed once in command_table.cpp.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/results/vorlen_result.h"

namespace vscm {

class WorkspaceHelper;

// Runs one command on the loaded workspace with the parameters' JSON text exactly as the caller
// gave it. Called only with a workspace loaded. Null stands for "no result" (answered Failed).
using HelperCommandHandler = std::shared_ptr<const VorlenResult> (*)(WorkspaceHelper& helper,
                                                                     const std::string& json);

struct HelperCommandRow {
  std::string_view name;  // the command name, exactly as callers send it
  HelperCommandHandler handler;
};

// The rows of one group of commands.
using HelperCommandGroup = std::span<const HelperCommandRow> (*)();

// The groups, in the order their rows are searched.
std::span<const HelperCommandGroup> HelperCommandGroups();
// The row of that exact name, or null.
const HelperCommandRow* FindHelperCommand(std::string_view name);
// Every command name, group by group.
std::vector<std::string_view> AllHelperCommandNames();

// The groups (each defined beside its handlers).
std::span<const HelperCommandRow> FileCommandRows();
std::span<const HelperCommandRow> StatusCommandRows();
std::span<const HelperCommandRow> ChangelistCommandRows();
std::span<const HelperCommandRow> HistoryCommandRows();
std::span<const HelperCommandRow> StashCommandRows();
std::span<const HelperCommandRow> AttachmentCommandRows();

}  // namespace vscm
