// The main window: its controls' state, its timers and the run state that
// every part of a run shares. One instance for the life of the process.
// Operations live in the source file of the area they belong to:
//   app/MainForm.cpp        start-up, run modes, closing, buttons, status
//   settings/Settings.cpp   ReadSettings
//   app/TerminalMenu.cpp    terminal view menu and key path
//   link/LinkIO.cpp         sending, prompt waits, receive handlers, timers
//   link/SerialDiscovery.cpp  port probe, search, COM and Baud menus
//   link/Ethernet.cpp       connection, errors, the one reconnect
//   script/ScriptReader.cpp read_ini, PickButtonClick
//   script/Commands.cpp     RunScriptLine and the command table
//   script/Upload.cpp       UploadWithHeader, UploadButtonClick, PlainFileSend
//   script/Checksums.cpp    file checksum, size and date stamp
#pragma once

#include "app/ViewState.h"
#include "platform/Platform.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

class Application;

inline constexpr const char* kApplicationTitle = "Pellomar";
inline constexpr const char* kVersionText = "Version : 2.02";
inline constexpr const char* kSettingsFileName = "LoaderDefault.ini";
inline constexpr const char* kScriptFilter = "Script files (*.sld)|*.sld|All files (*.*)|*.*";
inline constexpr int kMaxCommandLine = 199;

class TFlashFileLoaderForm {
public:
    explicit TFlashFileLoaderForm(Application& app);
    ~TFlashFileLoaderForm();
    TFlashFileLoaderForm(const TFlashFileLoaderForm&) = delete;
    TFlashFileLoaderForm& operator=(const TFlashFileLoaderForm&) = delete;

    Application& App;
    Platform& P;

    // ---- window and controls -------------------------------------------
    std::string Caption = "Vardeen Research Inc. :- Pellomar";
    int ClientWidth = 526;
    int ClientHeight = 425;
    bool Visible = false;
    bool Enabled = true;
    Control VersionLabel{"Version : "};
    Control PickButton{"Open script file to read and upload"};
    Control UploadButton = hiddenControl("Upload");
    Control ComNumberLabel{"None"};
    Control ComBaudLabel{"38400"};
    Control ComCheckBox = hiddenControl("Use COM");
    Control EthernetCheckBox = [] { Control c{"Ethernet"}; c.enabled = false; return c; }();
    std::string StatusText; // InfoStatusBar
    std::string InitialDir = ".."; // INIOpenDialog

    // Menu items whose state the program changes.
    Control ConfigMenu{"RS232 Config"};
    Control Ethernet1{"Ethernet"};
    Control EnetDisconnect1{"Disconnect"};
    Control EnetConnect1{"Connect"};
    Control VisibleMenu = [] { Control c{"Visible"}; c.checked = true; return c; }();
    Control ForegroundColor1 = hiddenControl("Text Color");
    // Off while an upload's data streams (see SetUploadStreaming).
    Control TerminalFonts1{"Terminal Fonts..."};

    // Raised whenever view state above (or of the line lights) changes.
    std::function<void()> OnViewChanged;
    // Each command line as it is about to run, nested ones included: for
    // watchers of a run (the fuzz oracles), never needed to run one.
    std::function<void(std::string_view line)> OnScriptLine;
    // The script file's line (from 1) whose command runs, for such watchers;
    // a command that a comparison runs is on its line. 0 before the first.
    long long ScriptLineNumber = 0;
    // The bytes the script reader takes from the script file, in order and
    // each once: what a run really read, also from a pipe.
    std::function<void(std::string_view bytes)> OnScriptBytes;
    // A settings line that is ignored for its length (one longer than a line
    // may be, or a value longer than its field), told in a sentence that
    // names the line: for a front end that says so (the runner). The tool's
    // own windows say nothing of it, as the settings file always had it.
    std::function<void(const std::string& text)> OnSettingIgnored;
    // A front end's own reason to stop a run (pellomar-run's --fail-on),
    // asked after each line of the script that ran: true stops the run as a
    // cancel does, before the next line.
    std::function<bool()> StopAfterLine;
    void Changed();

    // ---- timers ----------------------------------------------------------
    std::unique_ptr<Timer> JustUploadTimer;
    std::unique_ptr<Timer> CommandTimer;
    std::unique_ptr<Timer> ConnectionTimer;
    std::unique_ptr<Timer> CCHECKTimer1;

    // ---- run state ---------------------------------------------------------
    // The settings file; front ends may name another before the first show.
    std::string SettingsPath = kSettingsFileName;
    std::string MessageText;
    // Set through SetUploadIdle.
    bool UploadIdle = true;
    // From an upload's header (or first block) to its last block: the unit
    // takes every byte as file data, so nothing else may go out meanwhile.
    // Set through SetUploadStreaming.
    bool UploadStreaming = false;
    // The closing question is on screen, waiting for its answer.
    bool CloseQuestionOpen = false;
    bool AutomaticMode = false;
    // Whether the automatic run ended with its success status; decides the
    // exit status, so a failed flash does not look like success to the caller.
    bool AutoRunSucceeded = false;
    bool SkipStartupSearch = false;
    std::string AutoScriptPath;
    int ConfiguredComPort = 0;
    char PromptCharA = '#';
    char PromptCharB = '>';
    std::string LoaderModeCommand = "LOADR\r\n";
    std::string UploadCommandWord = "LF";

    // Link (receive collection and waits)
    char AwaitedPromptChar = '\0';
    std::array<std::uint8_t, 1001> ReceiveBuffer{};
    // Bytes of the answer collected so far, counted up to the buffer's 1000;
    // once it is full the buffer holds the newest of them.
    int ReceiveLength = 0;
    int WaitingForPrompt = 0;
    int TimedOut = 0;
    int MinPromptOffset = 0;
    int PromptWaitTicks = 400;
    int ProbingPrompt = 0;
    int KeepAliveEnabled = 1;
    std::string CommandText;

    // Serial discovery
    int LastGoodComPort = 0;
    // The serial device in use went away and no port was opened since: a
    // run on it has lost its unit, and nothing may connect elsewhere on its
    // behalf (an Ethernet address nobody asked for).
    bool SerialDeviceGone = false;
    // When it went (the loop's time), for the bound of the wait for its return.
    std::int64_t SerialDeviceGoneAt = 0;

    // Ethernet
    bool EnetClosedByUser = false;
    bool TryEnetAgainFlag = false;
    bool SocketErrorBusy = false;
    // Counts established connections, so a transfer can tell that the link
    // it started on was replaced by a reconnect.
    int EthernetConnectionGeneration = 0;
    // Whether the Ethernet link was up when a socket error arrived.
    bool EnetLinkUp = false;

    // Script
    std::string ScriptFilePath;
    std::vector<std::string> ScriptLines; // grows as needed
    int ScriptRow = 0;
    int ScriptColumn = 0;
    bool FinishRequested = false;

    // Queries
    std::string QueryReply;
    bool QueryAsked = false;
    bool QueryAccepted = false;

    // Upload staging and transfer
    std::string UploadFilePath;
    std::string LoadAddressText;
    std::string VersionText;
    std::int32_t FileSize = 0;
    std::uint32_t FileChecksum = 0;
    std::uint8_t DataChecksum = 0;
    int PostUploadPause = 4000;
    std::uint8_t KeepTerminalDuringUpload = 1;
    bool UploadFileOpened = false;
    bool UploadAddressSet = false;
    bool UploadVersionSet = false;
    int UploadBlockCount = 0;

    // ---- start-up, run modes, closing ---------------------------------------
    void FormShow();
    // False: the close was refused, or waits for the closing question's
    // answer. Allowed closes end the process.
    bool FormCloseQuery();
    void ExitMenuClick();
    void JustUploadTimerTimer();
    void ShowStatus(std::string_view text);
    void disable_btns();
    void enable_btns();
    // A plain message box with the application title.
    void ShowMessage(const std::string& text);

    // ---- settings ----------------------------------------------------------------
    void ReadSettings();

    // ---- terminal view and its menu ---------------------------------------------
    void VisibleMenuClick();
    void SetBackColorCode(int code); // BackDefaultMenuClick ... by colour code 0..5
    void SetTextColorCode(int code); // TextDefaultMenuClick ... by colour code 0..5
    void BackDefaultMenuClick() { SetBackColorCode(0); }
    void BackBlackMenuClick() { SetBackColorCode(1); }
    void BackRedMenuClick() { SetBackColorCode(2); }
    void BackGreenMenuClick() { SetBackColorCode(3); }
    void BackBlueMenuClick() { SetBackColorCode(4); }
    void BackWhiteMenuClick() { SetBackColorCode(5); }
    void TextDefaultMenuClick() { SetTextColorCode(0); }
    void TextBlackMenuClick() { SetTextColorCode(1); }
    void TextRedMenuClick() { SetTextColorCode(2); }
    void TextGreenMenuClick() { SetTextColorCode(3); }
    void TextBlueMenuClick() { SetTextColorCode(4); }
    void TextWhiteMenuClick() { SetTextColorCode(5); }
    void TerminalFonts1Click();
    void Clear1Click();
    void AdTerminal1DblClick();
    void AdTerminal1KeyPress(char& key, bool& consumed);

    // ---- link input and output --------------------------------------------------
    bool SerialOpen() const;
    bool SocketConnected() const;
    void SetAwaitedPrompt(char c);
    void SendString(std::string_view text);
    void SendByte(std::int32_t count, const std::uint8_t* data);
    void SendCommand();
    void SendCommandAndWait(std::int32_t steps);
    bool SendCOMCmd_GetPrompt(std::string_view text);
    void ApdComPort1TriggerAvail(int count);
    void ClientSocket1Read();
    void CommandTimerTimer();
    void CCHECKTimer1Timer();

    // ---- serial discovery and selection ------------------------------------------
    int check_com(int port);
    int process_com();
    void SelectComPort(int port);
    void SearchAllMenuClick();
    void FallBackToConfiguredPort();
    void NoneMenuClick();
    void SetBaudMenu(int rate); // N12001Click ... N1152001Click
    void ComCheckBoxClick();
    // Checks or unchecks ComCheckBox; a change runs ComCheckBoxClick.
    void SetComCheckBox(bool checked);
    void SetLightMonitoring(bool on);
    // A serial device that went away under a run: waits until it comes back
    // (link/SerialReturn.cpp) and opens it again as it was; at most boundMs
    // from the moment it went. 1: back and open; 0: not back in time; -1: a
    // stop was asked for meanwhile.
    int AwaitSerialDeviceReturn(std::int64_t boundMs);
    // The run's serial device went away and nothing else serves the run.
    bool SerialDeviceAwaited() const;

    // ---- Ethernet ------------------------------------------------------------------
    void EnetConnect1Click();
    void EnetDisconnect1Click();
    void ClientSocket1Connect();
    void ClientSocket1Error(SocketError kind, int& errorCode);
    void ConnectionTimerTimer();
    bool SetTryEnetAgainFlag(bool value);
    int ClientSocketTryAgain(int clear);
    // Before a try that must connect again on its own (a _WP waiting for a
    // unit that restarts): the state a Connect from the menu starts from.
    void ReadyForReconnect();

    // ---- script reader and commands ------------------------------------------------
    int read_ini();
    void PickButtonClick();
    void ClearScriptLines();
    int RunScriptLine();

    // ---- upload --------------------------------------------------------------------------
    // While an upload's data streams the unit gives up on a pause of a few
    // seconds: nothing the operator can open may hold the transfer, so the
    // items and windows that open a dialog of their own are unavailable.
    void SetUploadStreaming(bool on);
    void SetUploadIdle(bool idle);
    int UploadWithHeader();
    void UploadButtonClick();
    void PlainFileSend();

    // ---- checksums and date stamp ----------------------------------------------------
    int get_file_checksum();
    int get_date();
    int get_data_checksum(const std::uint8_t* data, std::int32_t length);

private:
    void wireEvents();
    void transferStateChanged();
    // Hides the window (in interactive mode) and ends the process with 0.
    void endProgram();
    void collectReceived(const std::uint8_t* data, int n, bool serialLink);
};

} // namespace pellomar
