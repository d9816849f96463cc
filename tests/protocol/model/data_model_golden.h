// Golden stored texts of the shared data model, as the server writes them: a new server's
// "UserDatabase.json" and "Rules.json", richer forms of both, a "FileServerDatabase.json" with
// two file servers and their bindings, and a "RepositoryMaps.json".
#pragma once

#include <string_view>

namespace vscm::golden {

// A new server's database with its two built-in groups, time stamps fixed for the golden text.
constexpr std::string_view kNewServerDatabase = R"({
  "UserGroups": [
    {
      "Name": "Admin",
      "Id": -483999249,
      "CreationTimeStamp": 639012345678901234
    },
    {
      "Name": "FileServers",
      "Id": 373638176,
      "CreationTimeStamp": 639012345678901234
    }
  ],
  "Users": []
})";

constexpr std::string_view kDatabaseWithUsers = R"({
  "UserGroups": [
    {
      "Name": "Admin",
      "Id": -483999249,
      "CreationTimeStamp": 639012345678901234
    },
    {
      "Name": "Art"
    }
  ],
  "Users": [
    {
      "GroupIds": [
        -483999249
      ],
      "Name": "ann.smith@example.com",
      "LoginName": "Anna",
      "Id": 2015982043,
      "CreationTimeStamp": 639012345678901234,
      "LastAccessTimeStamp": 639012345678909999,
      "AuthMethod": "Sso",
      "MustProvideValidCertificate": true,
      "CertificateThumbprint": "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"
    },
    {
      "GroupIds": [],
      "Name": "bob1",
      "AuthMethod": "Password"
    },
    null
  ]
})";

constexpr std::string_view kNewServerRules = R"({
  "AccessPerGroup": {
    "-483999249": 5,
    "373638176": 2
  },
  "Repositories": {}
})";

// A repository "Game" with a branch "main" carrying a directory rule and two file rules, one
// only for access (its MaxRevisions -1 is written all the same).
constexpr std::string_view kRulesWithTree = R"({
  "AccessPerGroup": {
    "-483999249": 5,
    "373638176": 2
  },
  "Repositories": {
    "1497616468": {
      "Name": "Game",
      "AccessPerGroup": {
        "17": 1
      },
      "Branches": {
        "-1587498189": {
          "Name": "main",
          "AccessPerGroup": {
            "17": 3,
            "-17": 0
          },
          "Directories": {
            "18446744073709551615": {
              "AccessPerGroup": {
                "17": 0
              }
            }
          },
          "Files": {
            "42": {
              "MaxRevisions": 3,
              "AccessPerGroup": {}
            },
            "9223372036854775808": {
              "MaxRevisions": -1,
              "AccessPerGroup": {
                "17": 4
              }
            }
          }
        }
      }
    }
  }
})";

constexpr std::string_view kTwoServers = R"({
  "FileServers": [
    {
      "Name": "FS-DEFAULT",
      "Endpoints": [
        "buildhost:8667"
      ]
    },
    {
      "Name": "fs-east",
      "BackupServer": true,
      "Endpoints": [
        "east1.example.com:8669",
        "10.1.2.3:8669"
      ]
    }
  ],
  "RepositoryBindings": [
    {
      "RepositoryName": "Game",
      "AccessPerFS": {
        "FS-DEFAULT": 3,
        "fs-east": 2
      }
    },
    {
      "RepositoryName": "Tools",
      "AccessPerFS": {
        "fs-east": 0,
        "FS-DEFAULT": 1
      }
    }
  ]
})";

// "RepositoryMaps.json": the map a new repository gets, and a custom one.
constexpr std::string_view kMapsFile = R"({
  "Game-main": {
    "Name": "Game-main",
    "Custom": true,
    "Entries": [
      {
        "WorkspacePath": "/",
        "Repository": "Game",
        "Branch": "main"
      }
    ]
  },
  "studio": {
    "Name": "studio",
    "Entries": [
      {
        "WorkspacePath": "/",
        "Repository": "Game",
        "Branch": "dev"
      },
      {
        "WorkspacePath": "/Engine",
        "Repository": "Engine",
        "Branch": "main"
      },
      {
        "WorkspacePath": "/tools",
        "Repository": "Tools",
        "Branch": "release-1.2"
      }
    ]
  }
})";

}  // namespace vscm::golden
