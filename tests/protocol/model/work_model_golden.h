// Golden stored texts of the records of history and work in progress, as their owners write
// them: a changelist, a branch's pending operations, a stash, a workspace's changelists, an
// ignore-rule file, merge sessions, a workspace description, a file server's status, a
// workspace's refresh cache and an attachment list.
#pragma once

#include <string_view>

namespace vscm::golden {

// Every verb, a move as its delete and add halves, an obliterated operation, a 39-digit MD5 and
// the largest UID, as "ChangeLists/1/12/1234.json" holds it.
inline constexpr std::string_view kChangeList = R"({
  "R": "Game",
  "B": "main",
  "U": "alice",
  "W": "alice-desk",
  "D": "Every verb \u0026 a move",
  "T": 639012345678901234,
  "O": [
    {
      "Op": "add",
      "F": "/src/new.cpp",
      "RUID": 18446744073709551615,
      "R": 1,
      "FS": 3,
      "MD5": "234358582816814405665735047225102276310"
    },
    {
      "Op": "edit",
      "F": "/src/main.cpp",
      "RUID": 42,
      "R": 7,
      "FS": 1024,
      "MD5": "340282366920938463463374607431768211455"
    },
    {
      "Op": "delete",
      "Obliterate": true,
      "F": "/old.txt",
      "RUID": 43,
      "R": 3
    },
    {
      "Op": "delete",
      "F": "/a/from.txt",
      "RUID": 44,
      "R": 2,
      "MD": {
        "Branch": "main",
        "File": "/b/to.txt",
        "UID": 45,
        "Revision": 1
      }
    },
    {
      "Op": "add",
      "F": "/b/to.txt",
      "RUID": 45,
      "R": 1,
      "MS": {
        "Branch": "main",
        "File": "/a/from.txt",
        "UID": 44,
        "Revision": 1
      },
      "FS": 12,
      "MD5": "6241152220913739963707715200668500201"
    },
    {
      "Op": "move",
      "F": "/c",
      "RUID": 46,
      "R": 1
    },
    {
      "Op": "lock",
      "F": "/d",
      "RUID": 47,
      "R": 1
    },
    {
      "Op": "unlock",
      "F": "/d",
      "RUID": 47,
      "R": 1
    },
    {
      "Op": "revert",
      "F": "/e",
      "RUID": 48,
      "R": 1
    }
  ],
  "Id": 1234
})";

// As the server stores them: SID and U set, a move as its delete and add halves, an
// obliterating delete, and an operation mid-submission with size and MD5. A null entry stays.
inline constexpr std::string_view kOpsJson = R"([
  {
    "SID": 17,
    "U": "alice",
    "W": "alice-desk",
    "Repo": "Game",
    "B": "main",
    "RL": 9876543210,
    "Op": "edit",
    "F": "/src/main.cpp",
    "RUID": 42,
    "R": 8,
    "FS": 1024,
    "MD5": "234358582816814405665735047225102276310"
  },
  {
    "SID": 18,
    "U": "alice",
    "W": "alice-desk",
    "Repo": "Game",
    "B": "main",
    "RL": 9876543210,
    "Op": "delete",
    "F": "/a/from.txt",
    "RUID": 44,
    "R": 3,
    "MD": {
      "Branch": "main",
      "File": "/b/to.txt",
      "UID": 45,
      "Revision": 1
    }
  },
  {
    "SID": 19,
    "U": "alice",
    "W": "alice-desk",
    "Repo": "Game",
    "B": "main",
    "RL": 9876543210,
    "Op": "add",
    "F": "/b/to.txt",
    "RUID": 45,
    "R": 1,
    "MS": {
      "Branch": "main",
      "File": "/a/from.txt",
      "UID": 44,
      "Revision": 2
    }
  },
  null,
  {
    "SID": 20,
    "U": "bob",
    "W": "bob-laptop",
    "Repo": "Game",
    "B": "main",
    "RL": 5,
    "Op": "delete",
    "Obliterate": true,
    "F": "/secret.bin",
    "RUID": 46,
    "R": 2
  }
])";

// A server stash (Stashes/<GUID>.json) with two earlier revisions, a repository map, owners
// by user and group id and a carried hash.
inline constexpr std::string_view kStash = R"({
  "IsChangeListRevision": true,
  "NumRevisions": 3,
  "Id": 1234,
  "Name": "ST-1234",
  "Description": "Half-done lighting",
  "User": "alice",
  "Workspace": "alice-desk",
  "Timestamp": 639012345678901234,
  "GUID": "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
  "StashBinding": "9b2f4a10-0000-4000-8000-00000000abcd",
  "StashOperations": [
    {
      "Repository": "Game",
      "Branch": "main",
      "File": "/light.cfg",
      "RUID": 42,
      "WorkspaceFile": "/game/light.cfg",
      "WUID": 18446744073709551615,
      "RepositoryLinkUID": 77,
      "Op": "edit",
      "R": 4,
      "FS": 3,
      "MD5": "234358582816814405665735047225102276310"
    },
    {
      "Repository": "Game",
      "Branch": "main",
      "File": "/old.cfg",
      "RUID": 43,
      "WorkspaceFile": "/game/old.cfg",
      "WUID": 8,
      "RepositoryLinkUID": 77,
      "Op": "delete",
      "R": 2
    }
  ],
  "RepositoryMap": {
    "Name": "Game-main",
    "Entries": [
      {
        "WorkspacePath": "/game",
        "Repository": "Game",
        "Branch": "main"
      }
    ]
  },
  "Owners": [
    -17,
    99
  ],
  "Reviewers": [],
  "Hash": "5",
  "PreviousRevisions": [
    {
      "NumRevisions": 1,
      "Id": 1234,
      "Name": "ST-1234",
      "GUID": "00000000-0000-4000-8000-000000000001",
      "StashOperations": [],
      "Owners": [],
      "Reviewers": [],
      "PreviousRevisions": []
    },
    {
      "NumRevisions": 1,
      "Id": 1234,
      "Name": "ST-1234",
      "GUID": "00000000-0000-4000-8000-000000000002",
      "StashOperations": [],
      "Owners": [],
      "Reviewers": [],
      "PreviousRevisions": []
    }
  ]
})";

inline constexpr std::string_view kClsJson = R"([
  {
    "Name": "default",
    "Date": "18/12/2026 19:21:01",
    "FilesByWUID": [
      18446744073709551615,
      7
    ],
    "Description": "\u003Cdefault change list\u003E",
    "Timestamp": 639012345678901234,
    "User": "alice",
    "GUID": "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
    "StashBinding": "9b2f4a10-0000-4000-8000-00000000abcd"
  },
  {
    "Id": 12,
    "Name": "CL-12",
    "RevisionCount": 2,
    "RevisionStashGUID": "00000000-0000-4000-8000-000000000001",
    "FilesByWUID": [],
    "Description": "Lighting",
    "User": "alice",
    "GUID": "00000000-0000-4000-8000-000000000002",
    "StashBinding": "00000000-0000-4000-8000-000000000003"
  }
])";

// The rule sets are keyed by a repository path that each set repeats in RepositoryPath, with the
// empty string for the first. "/art" and "/Art" are two keys, so a map that ignores case would
// lose one, and a map sorted by bytes would put "/Art" first and change the text. Directories
// holds whole paths with a leading slash, DirectoryNames a bare name. The exception
// "/build/keep.txt" lies inside the listed directory "/build". Extensions keep their dot and their
// case, as ".TMP" shows, and empty lists are written as [], not left out.
inline constexpr std::string_view kVscmIgnore = R"({
  "RuleSetsByPath": {
    "": {
      "RepositoryPath": "",
      "Directories": [
        "/build",
        "/out/tmp"
      ],
      "Files": [
        "/local.cfg"
      ],
      "Extensions": [
        ".obj",
        ".TMP"
      ],
      "DirectoryNames": [
        "node_modules"
      ],
      "Exceptions": [
        "/build/keep.txt"
      ]
    },
    "/art": {
      "RepositoryPath": "/art",
      "Directories": [],
      "Files": [],
      "Extensions": [
        ".psd"
      ],
      "DirectoryNames": [],
      "Exceptions": []
    },
    "/Art": {
      "RepositoryPath": "/Art",
      "Directories": [],
      "Files": [],
      "Extensions": [],
      "DirectoryNames": [],
      "Exceptions": []
    }
  }
})";

// The undo of changelist 42 into workspace changelist 7, merging the files 100 and 205: one
// file resolved by itself, one reset for drift. The source types (ReverseCherryPick, 0) and the
// strategies (Auto, 0) are written although they are 0: the constructors give other values.
inline constexpr std::string_view kSessions = R"({
  "Version": 2,
  "Sessions": [
    {
      "SessionId": "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
      "WorkspaceName": "alice-desk",
      "WorkspaceCLId": 7,
      "CreatedUtc": "2026-12-18T19:21:01.1234567Z",
      "UpdatedUtc": "2026-12-18T19:25:00Z",
      "SourceType": 0,
      "SourceRef": "WorkspaceCLId=7;SourceChangeListId=42;Files=100,205",
      "Summary": "Undo revision #42",
      "Items": [
        {
          "ItemId": "00000000-0000-4000-8000-000000000001",
          "WorkspaceRelativePath": "/game/a.txt",
          "WUID": 100,
          "CurrentRevision": 5,
          "TargetRevision": 3,
          "StrategyUsed": 2,
          "LastErrorCode": 2214592514,
          "LastErrorMessage": "Workspace file changed since this resolution. Re-merge is required.",
          "CheckpointRef": "/data/ws/merge-sessions/checkpoints/x/00000000-0000-4000-8000-000000000001.txt"
        },
        {
          "ItemId": "00000000-0000-4000-8000-000000000002",
          "WorkspaceRelativePath": "/game/b.txt",
          "WUID": 205,
          "CurrentRevision": 2,
          "TargetRevision": 1,
          "StrategyUsed": 0,
          "Status": 2,
          "ResolvedSourceMD5": 234358582816814405665735047225102276310,
          "ResolvedSourceFileSize": 3
        },
        null
      ],
      "PlanSnapshots": [
        {
          "SnapshotId": "00000000-0000-4000-8000-0000000000aa",
          "CreatedUtc": "2026-12-18T19:21:01.1234567Z",
          "SourceType": 0,
          "SourceRef": "WorkspaceCLId=7;SourceChangeListId=42;Files=100,205",
          "Items": [
            {
              "PlanItemId": "00000000-0000-4000-8000-0000000000b1",
              "SessionItemId": "00000000-0000-4000-8000-000000000001",
              "WorkspaceFileWUID": 100,
              "Base": {
                "SourceKind": 1,
                "Repository": "Game",
                "Branch": "main",
                "FileRUID": 42,
                "Path": "/game/a.txt",
                "Revision": 4,
                "Existence": 1
              },
              "Ours": {
                "Repository": "Game",
                "Branch": "main",
                "FileRUID": 42,
                "Path": "/game/a.txt",
                "Revision": 5,
                "Existence": 1
              },
              "Theirs": {
                "SourceKind": 1,
                "Repository": "Game",
                "Branch": "main",
                "FileRUID": 42,
                "Path": "/game/a.txt",
                "Revision": 3,
                "Existence": 1
              },
              "Result": {
                "SourceKind": 3,
                "Repository": "Game",
                "Branch": "main",
                "FileRUID": 42,
                "Path": "/game/a.txt",
                "Existence": 3
              },
              "LocalIntent": 3,
              "IncomingIntent": 3,
              "RequiredAction": 1,
              "WorkspaceChangeListId": 7,
              "LocalOperationIds": [],
              "ReverseCherryPick": {
                "SourceChangeListId": 42,
                "SourceOperationIntent": 3,
                "SourcePreviousRevision": 3
              }
            }
          ]
        }
      ],
      "ActivePlanSnapshotId": "00000000-0000-4000-8000-0000000000aa",
      "Stats": {
        "Total": 3,
        "Pending": 1,
        "AutoMerged": 1
      }
    }
  ]
})";

// The description of one workspace. WorkspacePath appears with two meanings: in a map entry it is
// the place inside the workspace where a branch is put, at the top level it is the directory on
// disk. RepositoryMap has the same form as in kStash, where the entry "/game" puts the repository
// file "/light.cfg" at "/game/light.cfg"; here "/" puts the branch at the root of the workspace.
// MostRecentCLID is the largest unsigned 64-bit value and must not pass through a signed type.
// PrimaryFS gives host and port as one string, and its name is the one kFsJson carries.
inline constexpr std::string_view kWorkspace = R"({
  "ServerName": "Studio",
  "ServerGUID": "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
  "RepositoryMap": {
    "Name": "Game-main",
    "Entries": [
      {
        "WorkspacePath": "/",
        "Repository": "Game",
        "Branch": "main"
      }
    ]
  },
  "WorkspacePath": "/home/alice/game",
  "Name": "alice-desk",
  "Username": "alice",
  "MostRecentCLID": 18446744073709551615,
  "PrimaryFS": {
    "FSName": "FS-DEFAULT",
    "Endpoint": "127.0.0.1:8667"
  },
  "ShowDeletedFiles": true,
  "HardResetRequested": true
})";

// Three maps lie inside each other, servers, their repositories and the branches of these, and
// each entry repeats its key as Name, so the two have to be kept equal. "main" and "Main" are
// separate branches: keys are exact about case, and "main" comes first although sorting by bytes
// would put it second. "Main" has no CLID and "Tools" no Access, while the empty Branches of
// "Tools" is still written as {}. An absent number and an empty map thus look different in the
// text. FSEndpointBindings leads from a file server's name straight to its endpoint as one string.
inline constexpr std::string_view kFsJson = R"({
  "Name": "FS-DEFAULT",
  "Servers": {
    "Studio": {
      "Name": "Studio",
      "Repositories": {
        "Game": {
          "Name": "Game",
          "Access": 3,
          "Branches": {
            "main": {
              "CLID": 42,
              "Name": "main"
            },
            "Main": {
              "Name": "Main"
            }
          }
        },
        "Tools": {
          "Name": "Tools",
          "Branches": {}
        }
      }
    }
  },
  "FSEndpointBindings": {
    "FS-EU": "10.0.0.5:8669",
    "FS-US": "10.0.1.5:8669"
  }
})";

// A workspace's refresh cache ("<workspace>.reset.json"): "abc" (MD5
// 234358582816814405665735047225102276310), the largest MD5 (39 digits, bare), a negative time,
// an entry with LWT only, an entry of zeros and a null entry.
inline constexpr std::string_view kRefreshCache = R"({
  "100": {
    "LWT": 639012345678901234,
    "FS": 3,
    "MD5": 234358582816814405665735047225102276310
  },
  "18446744073709551615": {
    "LWT": -5,
    "FS": 9223372036854775807,
    "MD5": 340282366920938463463374607431768211455
  },
  "7": {
    "LWT": 1
  },
  "8": {},
  "9": null
})";

// An attachment-list file: one stash attachment (no CLID), one of changelist 1234 with the MD5
// of an empty file.
inline constexpr std::string_view kAttachmentList = R"([
  {
    "Key": "notes.txt",
    "OriginalFilename": "Notes.txt",
    "Size": 3,
    "MD5": "255",
    "User": "bob",
    "Timestamp": 639012345678901234
  },
  {
    "CLID": 1234,
    "Key": "empty.bin",
    "MD5": "6241152220913739963707715200668500201"
  }
])";

}  // namespace vscm::golden
