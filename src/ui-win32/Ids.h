// Control and menu command ids of the windows: what WM_COMMAND carries, and
// what a test that drives the windows by their messages sends.
#pragma once

namespace pellomar::win32ui::ids {

// Main window controls.
inline constexpr int kTitle = 100; // Label1, "PELLOMAR"
inline constexpr int kVersion = 101;
inline constexpr int kPick = 102;
inline constexpr int kUpload = 103;
inline constexpr int kGroup = 104; // RS232GroupBox
inline constexpr int kComCaption = 105;
inline constexpr int kComNumber = 106;
inline constexpr int kBaudCaption = 107;
inline constexpr int kBaud = 108;
inline constexpr int kComCheck = 109;
inline constexpr int kEthernetCheck = 110;
inline constexpr int kTerminal = 111; // AdTerminal1
inline constexpr int kStatus = 112; // InfoStatusBar
inline constexpr int kLight = 120; // + 0..3: TXD, RXD, DCD, CTS, left to right

// Main window menu commands.
inline constexpr int kExit = 1000;
inline constexpr int kComNone = 1001;
inline constexpr int kCom = 1010; // + n for COMn, n 1..16
inline constexpr int kSearch = 1030;
inline constexpr int kBaudItem = 1040; // + 0..6: 1200 ... 115200
inline constexpr int kEnetDisconnect = 1050;
inline constexpr int kEnetConnect = 1051;
inline constexpr int kTerminalVisible = 1060;
inline constexpr int kBack = 1070; // + colour code 0..5
inline constexpr int kText = 1080; // + colour code 0..5
inline constexpr int kFonts = 1090;
inline constexpr int kClear = 1091;

inline constexpr int kBaudRates[] = { 1200, 2400, 9600, 19200, 38400, 57600, 115200 };

// Progress window.
inline constexpr int kProgressTitle = 200;
inline constexpr int kProgressCaption = 201; // + 0..4: "File Name : ", "Checksum :", "Load Address :", "File Size", "Date Modified:"
inline constexpr int kProgressValue = 210; // + 0..4: BlockNameLabel, ChecksumLabel, LoadAddressLabel, FileSizeLabel, DateModifiedLabel
inline constexpr int kProgressBar = 220;
inline constexpr int kProgressCancel = 221;

// Information window.
inline constexpr int kInfoLabel = 300;

// Ethernet dialog.
inline constexpr int kIpCaption = 400;
inline constexpr int kPortCaption = 401;
inline constexpr int kPortEdit = 402;
inline constexpr int kIpEdit = 410; // + 0..3
inline constexpr int kConnect = 420;
inline constexpr int kDisconnect = 421;
inline constexpr int kEnetStatus = 422;

} // namespace pellomar::win32ui::ids
