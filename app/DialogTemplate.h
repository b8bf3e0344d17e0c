/*
 * Compile-time data describes the dialog as rows of id, kind, text and rectangle, with nothing
 * executed here. Rectangles are in dialog units, a quarter of the font's base width and an eighth
 * of its height, so with base units of 8 by 16 a field 39 units wide takes 39 * 8 / 4 = 78 pixels.
 */
#pragma once

// The main dialog's template: control ids, texts and positions in dialog units.
namespace DialogTemplate {

constexpr int IDD_MAIN = 102;
constexpr int IDR_APPICON = 138;
constexpr const char IDS_SOCKETS_INIT_FAILED[] = "Windows sockets initialization failed.";

constexpr int IDC_VIDEO = 1003;
constexpr int IDC_EXIT = 1004;
constexpr int IDC_USER = 1006;
constexpr int IDC_HIDDEN_EDIT = 1009;
constexpr int IDC_PASSWORD = 1017;
constexpr int IDC_CHANNEL = 1018;
constexpr int IDC_LOGIN = 1019;
constexpr int IDC_STATUS = 1020;
constexpr int IDC_PORT = 1022;
constexpr int IDC_SERVER = 1023;
// Shared by the four caption rows, so a lookup by this id cannot tell them apart.
constexpr int IDC_STATIC = -1;

// Dialog size and font.
constexpr int kDialogWidthDlu = 181;
constexpr int kDialogHeightDlu = 238;
constexpr const char kFontFamily[] = "MS Sans Serif";
constexpr int kFontPointSize = 10;

enum class Kind { Static, Edit, ComboDropList, ComboDropDown, Button };

struct Control {
    int id;
    Kind kind;
    // Null in the two combo box rows and "" in other rows without a caption, so test it before
    // building a string.
    const char* text;
    int x, y, cx, cy;  // dialog units
    bool visible;
};

// In template (tab) order.
constexpr Control kControls[] = {
    {IDC_VIDEO, Kind::Static, "", 52, 81, 10, 8, true},
    {IDC_STATIC, Kind::Static, "Server", 0, 4, 25, 8, true},
    {IDC_HIDDEN_EDIT, Kind::Edit, "", 22, 42, 64, 14, false},
    {IDC_STATIC, Kind::Static, "User", 0, 16, 29, 8, true},
    {IDC_STATIC, Kind::Static, "Password:", 78, 17, 37, 8, true},
    {IDC_USER, Kind::Edit, "", 29, 15, 39, 14, true},
    {IDC_PASSWORD, Kind::Edit, "", 117, 15, 39, 14, true},
    {IDC_STATIC, Kind::Static, "Channel", 0, 31, 29, 8, true},
    {IDC_CHANNEL, Kind::ComboDropList, nullptr, 29, 29, 39, 137, true},
    {IDC_LOGIN, Kind::Button, "Login", 87, 30, 31, 14, true},
    {IDC_EXIT, Kind::Button, "Exit", 150, 29, 31, 14, false},
    {IDC_STATUS, Kind::Static, "", 120, 31, 61, 8, true},  // right of Login, shown
    {IDC_PORT, Kind::Edit, "", 129, 1, 27, 14, true},
    {IDC_SERVER, Kind::ComboDropDown, nullptr, 29, 1, 100, 165, true},
};

constexpr int kUserMaxChars = 8;
constexpr int kPasswordMaxChars = 8;
// Five digits hold the largest port, 65535, but also let 99999 through: the length limit is no
// range check.
constexpr int kPortMaxChars = 5;

}  // namespace DialogTemplate
