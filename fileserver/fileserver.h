// Requires: contracts (and through it protocol and foundation).
// Provides: the file-server node: its storage under one base path (the status file fs.json,
// the index of stored files and the start-up scan), its worker loop, its three client links to
// the central server with their renewal, server events and the file-server database refresh;
// the data plane of push and pull contracts and their blocks; replication of the repositories it
// holds as secondary or backup from their primary file server; the copies of the central
// server's stored files below "Backup/<server>/".
// Used by: server (the in-process "FS-DEFAULT"), cli (host-file-server), tests.
//
// Public headers, by folder:
//
// node/  the file server object, its parameters, options and connection status
//   vorlen_file_server.h   VorlenFileServer, VorlenFileServerParams, VorlenFileServerOptions
//
// transfer/  the data plane: push and pull contracts, data connections bound to them, blocks
//   transfer_contracts.h   TransferContracts, TransferContractsOptions, TransferCompletionReport
//
// replication/  the changelists of the current replication pass (its code is
//                vorlen_file_server_replication.cpp)
//   sync_request.h         SyncRequest, ReplicationList and the progress figure it gives
//
// storage/  what the file server keeps under its base path
//   file_server_storage.h  FileServerStorage: fs.json under the status lock, the UID index,
//                          the start-up scan
//
// links/  the links to the central server (their code is vorlen_file_server_links.cpp)
//   command_keep_alive.h   CommandKeepAlive, the Pings sent while a server command is handled
//
// backup/  server backups (the node's part is vorlen_file_server_backup.cpp)
//   server_backup_writer.h ServerBackupWriter: the backup root, the copies of a backup pass,
//                          the changelist copies of replication, checked target paths
#pragma once
