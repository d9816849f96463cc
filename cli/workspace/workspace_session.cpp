/*
 * Prepares workspace requests and waits for them: it checks a workspace name or works one out from
 * a directory, builds the load request from the saved login token with the options laid over it,
 * and runs the work on a second thread while the calling thread draws progress. Naming problems
 * come back as text for the caller to show. Failures inside the work become result records, which
 * RunWithProgress prints before returning them.
 */
#include "cli/workspace/workspace_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/args/arg_text.h"
#include "cli/console/console.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/log_in_token.h"
#include "foundation/values/result_code.h"
#include "protocol/results/name_rules.h"
#include "protocol/results/validation.h"

namespace vscm {

namespace {

using ArgText::EqualsIgnoreCase;
using ArgText::IsBlank;

constexpr std::string_view kMissingWorkspace = "Missing required option: workspace";

bool HasText(const std::optional<std::string>& text) { return text && !IsBlank(*text); }

// The option's value when it was given and is not blank.
void SetFromOption(const ParsedArgs& parsed, std::string_view key,
                   std::optional<std::string>* member, bool trim = false) {
  // A missing or blank option leaves the member alone, so a value taken from the saved token
  // survives.
  if (std::optional<std::string> value = parsed.GetNonBlank(key)) {
    *member = trim ? std::string(ArgText::Trim(*value)) : *value;
  }
}

}  // namespace

std::optional<std::string> WorkspaceSession::CheckWorkspaceName(std::string_view name) {
  // These would let a name act as a path, so "a/b", "C:x" and "a..b" are refused whatever the
  // shared name rule says.
  const bool unsafe = name.find_first_of("/\\:") != std::string_view::npos ||
                      name.find("..") != std::string_view::npos;
  const std::string text(name);
  if (unsafe || !Validation::IsValidWorkspaceName(text)) {
    return "Invalid workspace name: " + text + " (" + std::string(NameRules::kName) +
           ", not ending in a dot or blank)";
  }
  return std::nullopt;
}

std::string WorkspaceSession::CurrentDirectory() {
  std::error_code ec;
  // The error_code form reports a directory that cannot be read, for example a deleted one,
  // without throwing; the caller then gets an empty string.
  const std::filesystem::path path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
}

// Fills *name when it answers true and *error when it answers false, never both. A null answer and
// an answer with a failure code get different texts.
bool WorkspaceSession::InferWorkspace(const GetAvailableWorkspacesResult* answer,
                                      std::string_view directory, std::string* name,
                                      std::string* error) {
  const std::string dir(directory);
  if (answer == nullptr) {
    *error =
        std::string(kMissingWorkspace) + " (and failed to infer workspace from current directory)";
    return false;
  }
  if (answer->Code != ResultCode::Ok) {
    *error = std::string(kMissingWorkspace) +
             " (and workspace inference failed: " + ResultCodeToString(answer->Code) + ")";
    return false;
  }
  std::vector<const GetAvailableWorkspacesResult::WorkspaceDesc*> candidates;
  if (answer->WorkspaceDescriptions) {
    for (const auto& desc : *answer->WorkspaceDescriptions) {
      // Checking that name and path have text comes first; the sort and the messages below
      // dereference both without asking again.
      if (HasText(desc.Name) && HasText(desc.WorkspacePath) &&
          Utils::IsPathWithinRootForWorkspaceInference(dir, *desc.WorkspacePath)) {
        candidates.push_back(&desc);
      }
    }
  }
  // The deepest root wins; roots of equal length keep the helper's order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
    // The longer path is taken as the deeper one: in /w/a/src the root /w/a (4 characters) comes
    // before /w (2).
    return a->WorkspacePath->size() > b->WorkspacePath->size();
  });
  if (candidates.empty()) {
    *error = std::string(kMissingWorkspace) +
             " (and no workspace matches current directory: " + dir + ")";
    return false;
  }
  const size_t deepest = candidates[0]->WorkspacePath->size();
  // A tie between the first two is ambiguous only if their names differ by more than case; for
  // "Main" and "main" the first is taken.
  if (candidates.size() >= 2 && candidates[1]->WorkspacePath->size() == deepest &&
      !EqualsIgnoreCase(*candidates[0]->Name, *candidates[1]->Name)) {
    std::string text = std::string(kMissingWorkspace) +
                       " (multiple workspaces match current directory; specify --workspace).\n" +
                       "Current directory: " + dir;
    for (const auto* candidate : candidates) {
      // The list is sorted by length, so the first shorter root ends the tied group.
      if (candidate->WorkspacePath->size() != deepest) break;
      text += "\n  " + *candidate->Name + "  (" + *candidate->WorkspacePath + ")";
    }
    *error = std::move(text);
    return false;
  }
  *name = *candidates[0]->Name;
  return true;
}

LoadWorkspaceRequest WorkspaceSession::BuildLoadRequest(const ParsedArgs& parsed,
                                                        std::string_view name,
                                                        bool refresh_after_load,
                                                        bool auto_reconcile) {
  LoadWorkspaceRequest request;
  request.Workspace = std::string(name);
  request.RefreshAfterLoad = refresh_after_load;
  request.AutoReconcile = auto_reconcile;

  LogInTokenContents binding;
  // The answer is ignored, so having no saved token is no error; the options then have to supply
  // the values.
  Utils::LoadFromLogInToken(&binding);
  request.ServerAddress = binding.endpoint;
  request.Username = binding.user;
  request.ServerMustProvideTrustedCertificate = binding.must_provide_trusted_certificate;
  request.ServerCertificateSha256Thumbprint = binding.thumbprint;
  // Only a store certificate is carried over from the token, as its thumbprint; a file certificate
  // has to be named by the options.
  if (binding.certificate &&
      binding.certificate->CertificateSource == CertificateReference::Source::Store) {
    request.ClientCertificateThumbprint = binding.certificate->CertificateStoreThumbprint;
  }
  // The binding's pins belong to the server it was saved for, not to another one.
  const std::optional<std::string> server = parsed.GetNonBlank("server");
  // Must run before the options are applied, or it would wipe thumbprints given on this command
  // line. Naming the saved endpoint again, in whatever case, keeps the pins.
  if (server && !EqualsIgnoreCase(ArgText::Trim(*server), binding.endpoint)) {
    request.ServerCertificateSha256Thumbprint.reset();
    request.ClientCertificateThumbprint.reset();
  }

  SetFromOption(parsed, "server", &request.ServerAddress);
  SetFromOption(parsed, "user", &request.Username);
  SetFromOption(parsed, "pass", &request.Password);
  // The environment is asked only without --pass, and a blank variable leaves Password unset.
  if (!request.Password) {
    const char* password = std::getenv("VSCM_PASSWORD");
    if (password != nullptr && !IsBlank(password)) request.Password = std::string(password);
  }
  SetFromOption(parsed, "servercertthumbprint", &request.ServerCertificateSha256Thumbprint, true);
  SetFromOption(parsed, "certthumbprint", &request.ClientCertificateThumbprint);
  SetFromOption(parsed, "certpfx", &request.ClientCertificatePFX);
  SetFromOption(parsed, "certpfxpwd", &request.ClientCertificatePFXPwd);
  bool trusted = false;
  if (parsed.TryGetBool("trustedservercert", false, &trusted)) {
    request.ServerMustProvideTrustedCertificate = trusted;
  }
  // A workspace never talks to a server whose certificate nothing checks.
  if (!HasText(request.ServerCertificateSha256Thumbprint)) {
    request.ServerMustProvideTrustedCertificate = true;
  }
  return request;
}

// `work` runs on the worker while `status` is called on this thread, so whatever the two share
// must allow use from both at once.
WorkspaceResult WorkspaceSession::RunWithProgress(const Work& work, const StatusSource& status,
                                                  ProgressDisplay& display) {
  std::promise<WorkspaceResult> promise;
  std::future<WorkspaceResult> done = promise.get_future();
  // Capturing by reference is enough because the thread is joined before these locals go away.
  std::thread worker([&work, &promise] {
    WorkspaceResult result;
    // An exception leaving a thread function would end the process, so each kind becomes a result.
    // This also makes sure that set_value is reached; without it the wait loop would not end
    // normally.
    try {
      result = work();
      // Replacing null here means that callers can read the returned result's code without a
      // check.
      if (result == nullptr) {
        result = std::make_shared<VorlenResult>(ResultCode::Failed, "No result.");
      }
    } catch (const std::exception& e) {
      result = std::make_shared<VorlenResult>(ResultCode::Exception, e.what());
    } catch (...) {
      result = std::make_shared<VorlenResult>(ResultCode::Exception, "Unknown error.");
    }
    promise.set_value(std::move(result));
  });
  auto draw = [&status, &display] {
    std::optional<WorkspaceStatusDetails> details;
    try {
      // An empty status function is allowed: details stay unset and Draw receives null, which
      // writes nothing.
      if (status) details = status();
    } catch (const std::exception&) {
      // A status that cannot be read is a frame without a drawing.
    }
    display.Draw(details ? &*details : nullptr);
  };
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) draw();
  // The result is already set at this point, so the join waits only for the thread to wind down.
  worker.join();
  // Shows the last status, which may have changed after the latest 100 ms step. Finish has to
  // follow before the result is printed, or "Result:" would land on the progress line.
  draw();
  display.Finish();
  WorkspaceResult result = done.get();
  PrintResult(result.get());
  return result;
}

// Null prints nothing, and the line goes to standard error, which leaves standard output to the
// command itself.
void WorkspaceSession::PrintResult(const VorlenResult* result) {
  if (result != nullptr) Console::ErrLine("Result: " + result->ToString());
}

}  // namespace vscm
