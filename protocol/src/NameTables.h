#pragma once

#include "protocol/NameTable.h"

namespace protocol {

// Tables bound to fields of this client's messages.
extern const NameTable MonitorActionNames;  // "Action" of the monitor requests
extern const NameTable StreamTypeNames;     // "Parameter"."StreamType"
extern const NameTable TransModeNames;      // "Parameter"."TransMode"
extern const NameTable CombinModeNames;     // "Parameter"."CombinMode"; "NONE" = 0 is last
extern const NameTable OperationNames;      // "Name" of the monitor requests ("OPMonitor" = 3)
extern const NameTable LoginTypeNames;      // "LoginType" of the login request
extern const NameTable EncryptTypeNames;    // "EncryptType" of the login request
extern const NameTable DeviceTypeNames;     // "DeviceType " of the login answer

// The rest of the protocol's vocabulary, bound to no field of this client.
extern const NameTable PlayBackActionNames;    // Start .. DownloadStop (no 6)
extern const NameTable MachineActionNames;     // Reboot, ShutDown
extern const NameTable DefaultConfigNames;     // General .. Preview
extern const NameTable TalkActionNames;        // Start, Stop, Claim
extern const NameTable UpgradeActionNames;     // Start, Abort
extern const NameTable SystemSectionNames;     // System
extern const NameTable LogTypeNames;           // LogAll .. LogFile
extern const NameTable LogManageActionNames;   // RemoveAll
extern const NameTable StorageActionNames;     // SetType, Recover, Partition, Clear
extern const NameTable PartitionTypeNames;     // ReadWrite .. SnapShot
extern const NameTable StorageClearTypeNames;  // Data, Partition
extern const NameTable QueryActionNames;       // Start, Stop
extern const NameTable KeyboardKeyNames;       // Enter .. Right
extern const NameTable PTZCommandNames;        // 36 rows; also the application's PTZ codes
extern const NameTable SwitchStateNames;       // On, Off
extern const NameTable AlarmEventNames;        // 19 rows
extern const NameTable AlarmActionNames;       // Start, Stop
extern const NameTable ConfigGroupNames;       // General .. Preview (no 5)
extern const NameTable ConfigNames;            // 40 rows, no value 20
extern const NameTable AbilityNames;           // SystemFunction .. MultiLanguage
extern const NameTable SystemInfoNames;        // SystemInfo, StorageInfo, AlarmInfo
extern const NameTable LogEventNames;          // 25 rows
extern const NameTable ConnectionTypeNames;    // Monitor, Alarm, Montion
extern const NameTable AudioEncodeTypeNames;   // G729_8KBIT .. IMA_ADPCM_8K16BIT

}  // namespace protocol
