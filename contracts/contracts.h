// Requires: foundation, protocol. Provides: the JSON forms of stored records that belong to no
// protocol record: the file server's status file, the workspace refresh cache, and the atomic
// saves of the files whose loss drops user data. Used by: server, fileserver, workspace, cli.
//
// Public headers:
//   file_server_status.h   FileServerStatus ("fs.json") and its nested records
//   refresh_cache.h        RefreshCacheFileData and the refresh cache map
//   user_data_files.h      Save/Load of "workspacecls/cls.json" and "fs.json"
//   contracts_contracts.h  RegisterContractsContracts (file-server and workspace sets)
#pragma once
