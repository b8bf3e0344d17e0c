/*
 * Holds the protocol's vocabulary as rows that pair a wire name with its number. The row arrays
 * are private to this file, and each is published through one NameTable object at the end, which
 * name_of and value_of scan from the first row. A number is found by the value stored in its row,
 * never by the row's position, so gaps and unsorted rows are allowed. Where a name or a number
 * occurs twice in a table, the earlier row decides the lookup. The same word can have different
 * numbers in different tables, so a value means something only together with its table.
 */
#include "NameTables.h"

namespace protocol {

namespace {

// Rows are kept exactly as the devices know them, odd orders and duplicates included: lookups
// take the first match, so reordering would change what goes on the wire.

constexpr NameRow kMonitorAction[] = {{"Start", 0}, {"Stop", 1}, {"Claim", 2}};
// The monitor builders pass the caller's stream type on without a range check. A number other than
// 0 or 1 has no row here, and name_of answers it with an empty string.
constexpr NameRow kStreamType[] = {{"Main", 0}, {"Extra1", 1}};
// The monitor and claim builders always choose kTransModeTcp; the other rows serve lookups only.
constexpr NameRow kTransMode[] = {{"TCP", 0}, {"UDP", 1}, {"MCAST", 2}, {"RTP", 3}};
// The first 25 rows hold their position plus one: "COMBIN_1" is at index 0 with value 1,
// "COMBIN_1_16" at index 24 with value 25. "NONE" closes the table with value 0, so indexing the
// array by value would give the wrong name.
constexpr NameRow kCombinMode[] = {
    {"COMBIN_1", 1},     {"COMBIN_2", 2},     {"COMBIN_3", 3},     {"COMBIN_4", 4},
    {"COMBIN_5", 5},     {"COMBIN_6", 6},     {"COMBIN_7", 7},     {"COMBIN_8", 8},
    {"COMBIN_9", 9},     {"COMBIN_10", 10},   {"COMBIN_11", 11},   {"COMBIN_12", 12},
    {"COMBIN_13", 13},   {"COMBIN_14", 14},   {"COMBIN_15", 15},   {"COMBIN_16", 16},
    {"COMBIN_1_4", 17},  {"COMBIN_5_8", 18},  {"COMBIN_9_12", 19}, {"COMBIN_13_16", 20},
    {"COMBIN_1_8", 21},  {"COMBIN_9_16", 22}, {"COMBIN_1_9", 23},  {"COMBIN_8_16", 24},
    {"COMBIN_1_16", 25}, {"NONE", 0}};
// build_operation_request uses these names twice, as the value of "Name" and as the key of the
// parameter object. Changing a name here therefore changes the structure of the body as well as
// its text.
constexpr NameRow kOperation[] = {
    {"OPMachine", 0},       {"OPDefaultConfig", 1}, {"OPPTZControl", 2},     {"OPMonitor", 3},
    {"OPPlayBack", 4},      {"OPTalk", 5},          {"OPStorageManager", 6}, {"OPLogManager", 7},
    {"OPSystemUpgrade", 8}, {"OPFileQuery", 9},     {"OPLogQuery", 10},      {"OPTimeSetting", 11}};
// build_login_request does not set a login type, so the name sent is chosen by the default in
// LoginRequest.
constexpr NameRow kLoginType[] = {{"GUI", 0},           {"Console", 1},
                                  {"DVRIP-Web", 2},     {"DVRIP-SNS", 3},
                                  {"DVRIP-Mobile", 4},  {"DVRIP-NetKeyboard", 5},
                                  {"DVRIP-Server", 6},  {"DVRIP-AutoSearch", 7},
                                  {"DVRIP-Upgrade", 8}, {"MegaEye", 9}};
// As with the login type, build_login_request leaves this field at the default of its record. The
// row that default selects has to agree with what password_digest produces.
constexpr NameRow kEncryptType[] = {{"NONE", 0}, {"MD5", 1}, {"3DES", 2}};
constexpr NameRow kDeviceType[] = {{"DVR", 0}, {"NVS", 1}, {"IPC", 2}};

// There is no row for 6, so name_of(6) gives an empty string and from "Claim" on each value is one
// more than its index. "Claim" is 7 here but 2 in the monitor and talk tables.
constexpr NameRow kPlayBackAction[] = {{"Start", 0},    {"Stop", 1},          {"Pause", 2},
                                       {"Continue", 3}, {"Locate", 4},        {"EOF", 5},
                                       {"Claim", 7},    {"DownloadStart", 8}, {"DownloadStop", 9}};
constexpr NameRow kMachineAction[] = {{"Reboot", 0}, {"ShutDown", 1}};
// Holds 0 to 8 once each, but not in order: "CommPtz" stands at index 3 with value 6, which moves
// "NetServer", "NetCommon" and "Alarm" one place behind their values 3, 4 and 5.
constexpr NameRow kDefaultConfig[] = {{"General", 0}, {"Encode", 1},    {"Record", 2},
                                      {"CommPtz", 6}, {"NetServer", 3}, {"NetCommon", 4},
                                      {"Alarm", 5},   {"Account", 7},   {"Preview", 8}};
constexpr NameRow kTalkAction[] = {{"Start", 0}, {"Stop", 1}, {"Claim", 2}};
// The second action is "Abort" here, where the monitor, talk, query and alarm tables have "Stop"
// for the same number 1.
constexpr NameRow kUpgradeAction[] = {{"Start", 0}, {"Abort", 1}};
constexpr NameRow kSystemSection[] = {{"System", 0}};
// Zero is a real entry, "LogAll", so it cannot double as a mark for a missing log type.
constexpr NameRow kLogType[] = {{"LogAll", 0},     {"LogSystem", 1}, {"LogConfig", 2},
                                {"LogStorage", 3}, {"LogAlarm", 4},  {"LogRecord", 5},
                                {"LogAccount", 6}, {"LogFile", 7}};
constexpr NameRow kLogManageAction[] = {{"RemoveAll", 0}};
// "Partition" is 2 as a storage action but 1 in kStorageClearType below. Look the name up in the
// table of the field being handled.
constexpr NameRow kStorageAction[] = {
    {"SetType", 0}, {"Recover", 1}, {"Partition", 2}, {"Clear", 3}};
constexpr NameRow kPartitionType[] = {
    {"ReadWrite", 0}, {"ReadOnly", 1}, {"Events", 2}, {"Redundant", 3}, {"SnapShot", 4}};
constexpr NameRow kStorageClearType[] = {{"Data", 0}, {"Partition", 1}};
// Same rows as kAlarmAction, yet a separate table, so that either one can change without touching
// the other field.
constexpr NameRow kQueryAction[] = {{"Start", 0}, {"Stop", 1}};
constexpr NameRow kKeyboardKey[] = {{"Enter", 0}, {"Leave", 1}, {"OK", 2},   {"Cancel", 3},
                                    {"Up", 4},    {"Down", 5},  {"Left", 6}, {"Right", 7}};
// Values equal row positions except at three rows. "FocusNear" (11) stands before "FocusFar" (10),
// and "GotoPreset" at index 19 holds 18, the number of "ClearPreset". So both preset names give
// 18, name_of(18) gives "ClearPreset" because its row comes first, and name_of(19) gives an empty
// string. The application uses these numbers as its PTZ codes too, so renumbering a row reaches
// beyond the wire format.
constexpr NameRow kPTZCommand[] = {{"DirectionUp", 0},
                                   {"DirectionDown", 1},
                                   {"DirectionLeft", 2},
                                   {"DirectionRight", 3},
                                   {"DirectionLeftUp", 4},
                                   {"DirectionLeftDown", 5},
                                   {"DirectionRightUp", 6},
                                   {"DirectionRightDown", 7},
                                   {"ZoomWide", 8},
                                   {"ZoomTile", 9},
                                   {"FocusNear", 11},
                                   {"FocusFar", 10},
                                   {"IrisLarge", 12},
                                   {"IrisSmall", 13},
                                   {"Alarm", 14},
                                   {"LightOn", 15},
                                   {"LightOff", 16},
                                   {"SetPreset", 17},
                                   {"ClearPreset", 18},
                                   {"GotoPreset", 18},
                                   {"AutoPanOn", 20},
                                   {"AutoPanOff", 21},
                                   {"SetLimitLeft", 22},
                                   {"SetLimitRight", 23},
                                   {"AutoScanOn", 24},
                                   {"AutoScanOff", 25},
                                   {"AddTour", 26},
                                   {"DeleteTour", 27},
                                   {"StartTour", 28},
                                   {"StopTour", 29},
                                   {"ClearTour", 30},
                                   {"Position", 31},
                                   {"Aux", 32},
                                   {"Menu", 33},
                                   {"Flip", 34},
                                   {"Reset", 35}};
// "On" is 0 and "Off" is 1, the reverse of a C++ bool. Converting a bool straight to a number
// would pick the opposite name.
constexpr NameRow kSwitchState[] = {{"On", 0}, {"Off", 1}};
// Values run from 1 to 17 with none for 0. "NetAbort" and "CommAlarm" each appear twice with the
// same number, so the later rows never change a result: 17 distinct events in 19 rows. Names are
// matched letter by letter, so "StorrageLowSpace" is found only in that spelling, while kLogEvent
// lists 12 as "StorageLowSpace".
constexpr NameRow kAlarmEvent[] = {{"VideoMotion", 4},
                                   {"VideoBlind", 6},
                                   {"VideoLoss", 5},
                                   {"LocalIO", 1},
                                   {"NetAlarm", 2},
                                   {"CommAlarm", 14},
                                   {"NetAbort", 13},
                                   {"StorageNotExist", 10},
                                   {"StorrageLowSpace", 12},
                                   {"StorageFailure", 11},
                                   {"ManualAlarm", 3},
                                   {"VideoTitle", 7},
                                   {"VideoSplit", 8},
                                   {"VideoTour", 9},
                                   {"NetAbort", 13},
                                   {"CommAlarm", 14},
                                   {"StorageFailureRead", 15},
                                   {"StorageFailureWrite", 16},
                                   {"NetIPConflict", 17}};
constexpr NameRow kAlarmAction[] = {{"Start", 0}, {"Stop", 1}};
// Close to kDefaultConfig but not interchangeable with it: 3 is "NetService" here and "NetServer"
// there, 6 is "PtzComm" here and "CommPtz" there, and 5 has no row here.
constexpr NameRow kConfigGroup[] = {{"General", 0},    {"Encode", 1},    {"Record", 2},
                                    {"NetService", 3}, {"NetCommon", 4}, {"PtzComm", 6},
                                    {"Account", 7},    {"Preview", 8}};
// Value and index agree up to "NetWork.NetEmail" (19). No row has 20, so from "NetWork.NetNTP" at
// index 20 with value 21 each value is one more than its index, ending with 40 at index 39. The
// dotted prefix is part of the name: "NetNTP" alone finds nothing.
constexpr NameRow kConfig[] = {{"AVEnc.Encode", 0},
                               {"AVEnc.VideoWidget", 1},
                               {"AVEnc.VideoColor", 2},
                               {"Record", 3},
                               {"Detect.MotionDetect", 4},
                               {"Detect.BlindDetect", 5},
                               {"Detect.LossDetect", 6},
                               {"Alarm.LocalAlarm", 7},
                               {"Alarm.NetAlarm", 8},
                               {"Alarm.NetIPConflict", 9},
                               {"Alarm.NetAbort", 10},
                               {"Storage.StorageNotExist", 11},
                               {"Storage.StorageLowSpace", 12},
                               {"Storage.StorageFailure", 13},
                               {"Alarm.PTZAlarmProtocol", 14},
                               {"NetWork.NetCommon", 15},
                               {"NetWork.NetIPFilter", 16},
                               {"NetWork.NetDHCP", 17},
                               {"NetWork.NetDDNS", 18},
                               {"NetWork.NetEmail", 19},
                               {"NetWork.NetNTP", 21},
                               {"NetWork.NetPPPoE", 22},
                               {"NetWork.NetDNS", 23},
                               {"Uart.Comm", 24},
                               {"Uart.PTZ", 25},
                               {"Uart.PTZPreset", 26},
                               {"Uart.PTZTour", 27},
                               {"fVideo.Tour", 28},
                               {"fVideo.GUISet", 29},
                               {"fVideo.TVAdjust", 30},
                               {"fVideo.AudioInFormat", 31},
                               {"fVideo.Play", 32},
                               {"General.General", 33},
                               {"General.Location", 34},
                               {"General.AutoMaintain", 35},
                               {"ChannelTitle", 36},
                               {"Storage.Snapshot", 37},
                               {"AVEnc.CombineEncode", 38},
                               {"NetWork.NetFTP", 39},
                               {"NetWork.NetARSP", 40}};
// Runs from 0 to 8 without gaps, in row order.
constexpr NameRow kAbility[] = {
    {"SystemFunction", 0}, {"EncodeCapability", 1}, {"BlindCapability", 2},
    {"MotionArea", 3},     {"DDNSService", 4},      {"ComProtocol", 5},
    {"PTZProtocol", 6},    {"TalkAudioFormat", 7},  {"MultiLanguage", 8}};
constexpr NameRow kSystemInfo[] = {{"SystemInfo", 0}, {"StorageInfo", 1}, {"AlarmInfo", 2}};
// "StorageNotExist" has two rows, first with 9 and later with 10, and "VideoTour" also has 9 in an
// earlier row. So value_of("StorageNotExist") gives 9, name_of(9) gives "VideoTour", and
// name_of(10) gives "StorageNotExist". Going from number to name and back is thus not exact for
// 10, which returns as 9. Sorting the rows by value would change these results.
constexpr NameRow kLogEvent[] = {{"LocalAlarm", 1},
                                 {"NetAlarm", 2},
                                 {"MotionDetect", 4},
                                 {"LossDetect", 5},
                                 {"BlindDetect", 6},
                                 {"VideoSplit", 8},
                                 {"VideoTour", 9},
                                 {"VideoTitle", 7},
                                 {"StorageNotExist", 9},
                                 {"StorageFailure", 11},
                                 {"StorageLowSpace", 12},
                                 {"StorageNotExist", 10},
                                 {"StorageReadError", 15},
                                 {"StorageWriteError", 16},
                                 {"NetAbort", 13},
                                 {"NetIPConflict", 17},
                                 {"Shutdown", 22},
                                 {"Reboot", 23},
                                 {"Upgrade", 20},
                                 {"Backup", 21},
                                 {"Comm", 14},
                                 {"Emergency", 18},
                                 {"DecConnect", 19},
                                 {"ManualAlarm", 3},
                                 {"NewFile", 24}};
// "Montion" is matched as written; a lookup of "Motion" finds no row.
constexpr NameRow kConnectionType[] = {{"Monitor", 0}, {"Alarm", 1}, {"Montion", 2}};
// Numbering starts at 1, so each value is its index plus one and 0 has no name. The two G711 rows
// are not neighbours: "G711_ALAW" is 11 and "G711_ULAW" is 14.
constexpr NameRow kAudioEncodeType[] = {
    {"G729_8KBIT", 1},   {"G726_16KBIT", 2},    {"G726_24KBIT", 3},       {"G726_32KBIT", 4},
    {"G726_40KBIT", 5},  {"PCM_8TO16BIT", 6},   {"PCM_ALAW", 7},          {"PCM_ULAW", 8},
    {"ADPCM8K16BIT", 9}, {"ADPCM16K16BIT", 10}, {"G711_ALAW", 11},        {"MPEG2_LAYER1", 12},
    {"AMR8K16BIT", 13},  {"G711_ULAW", 14},     {"IMA_ADPCM_8K16BIT", 15}};

}  // namespace

// A const object at namespace scope has internal linkage by default. The extern declarations in
// NameTables.h give these tables external linkage, so that include must stay, and a new table
// needs its declaration there as well as its definition here.
const NameTable MonitorActionNames{kMonitorAction};
const NameTable StreamTypeNames{kStreamType};
const NameTable TransModeNames{kTransMode};
const NameTable CombinModeNames{kCombinMode};
const NameTable OperationNames{kOperation};
const NameTable LoginTypeNames{kLoginType};
const NameTable EncryptTypeNames{kEncryptType};
const NameTable DeviceTypeNames{kDeviceType};

// These tables follow the same pattern; a row array becomes usable elsewhere only through its
// table here.
const NameTable PlayBackActionNames{kPlayBackAction};
const NameTable MachineActionNames{kMachineAction};
const NameTable DefaultConfigNames{kDefaultConfig};
const NameTable TalkActionNames{kTalkAction};
const NameTable UpgradeActionNames{kUpgradeAction};
const NameTable SystemSectionNames{kSystemSection};
const NameTable LogTypeNames{kLogType};
const NameTable LogManageActionNames{kLogManageAction};
const NameTable StorageActionNames{kStorageAction};
const NameTable PartitionTypeNames{kPartitionType};
const NameTable StorageClearTypeNames{kStorageClearType};
const NameTable QueryActionNames{kQueryAction};
const NameTable KeyboardKeyNames{kKeyboardKey};
const NameTable PTZCommandNames{kPTZCommand};
const NameTable SwitchStateNames{kSwitchState};
const NameTable AlarmEventNames{kAlarmEvent};
const NameTable AlarmActionNames{kAlarmAction};
const NameTable ConfigGroupNames{kConfigGroup};
const NameTable ConfigNames{kConfig};
const NameTable AbilityNames{kAbility};
const NameTable SystemInfoNames{kSystemInfo};
const NameTable LogEventNames{kLogEvent};
const NameTable ConnectionTypeNames{kConnectionType};
const NameTable AudioEncodeTypeNames{kAudioEncodeType};

}  // namespace protocol
