; The setup program of Pellomar for 64-bit Windows: a per-machine install
; under Program Files, the Start-menu entry of the desktop tool, and an
; uninstaller in the system's list of installed programs. /S installs and
; uninstalls without questions, for deployment tools; /D=FOLDER (last on the
; command line) chooses the folder.
;
; Built on Linux by packaging/windows/make-setup.sh, which defines:
;   VERSION, PUBLISHER, COPYRIGHT
;   STAGE          the folder that holds what is installed, laid out as installed
;   INSTALL_LIST   File lines for everything in STAGE
;   REMOVE_FILES   Delete lines for the same files
;   REMOVE_DIRS    RMDir lines for its folders, deepest first
;   OUTFILE

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellomar"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\Pellomar.lnk"

Name "Pellomar ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Pellomar ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Pellomar"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Pellomar setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!macro RequireAdministrator
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "Pellomar is installed for every user of this computer: \
        only an administrator can install or remove it." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RequireAdministrator
  SetShellVarContext all
  ; /D wins; otherwise an update goes where the installed version is.
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKLM "${UNINST_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR "$PROGRAMFILES64\Pellomar"
  ${EndIf}
FunctionEnd

; An installed Pellomar, of any version, is removed by its own uninstaller
; first, so that nothing of it stays behind that this version no longer
; has. The uninstaller runs in place (_?=) so that this waits for its end;
; it cannot remove itself then, which is done here.
Function RemoveInstalled
  ReadRegStr $R0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $R0 == ""
    Return
  ${EndIf}
  ${If} ${FileExists} "$R0\${UNINSTALLER}"
    DetailPrint "Removing the installed Pellomar from $R0"
    ClearErrors
    ExecWait '"$R0\${UNINSTALLER}" /S _?=$R0' $R1
    ${If} ${Errors}
    ${OrIf} $R1 != 0
      MessageBox MB_ICONSTOP "The installed Pellomar in $R0 could not be removed. \
          Close its programs and run the setup again." /SD IDOK
      SetErrorLevel 2
      Abort "The installed Pellomar could not be removed."
    ${EndIf}
    Delete "$R0\${UNINSTALLER}"
    RMDir "$R0"
  ${EndIf}
  DeleteRegKey HKLM "${UNINST_KEY}"
FunctionEnd

Section "Pellomar"
  SetShellVarContext all
  Call RemoveInstalled
  Delete "${SHORTCUT}"

  !include "${INSTALL_LIST}"

!if /FileExists "${STAGE}/pellomar.exe"
  ; The tool reads LoaderDefault.ini from its working folder: it starts in
  ; the examples, whose settings file is the sample one.
  SetOutPath "$INSTDIR\examples"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\pellomar.exe" "" "$INSTDIR\pellomar.exe" 0 \
      SW_SHOWNORMAL "" "Flash an embedded unit through its loader"
  !define DISPLAY_ICON "$INSTDIR\pellomar.exe"
!endif
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Pellomar"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
!ifdef DISPLAY_ICON
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "${DISPLAY_ICON}"
!endif
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  !insertmacro RequireAdministrator
  SetShellVarContext all
FunctionEnd

; Only what the setup put there goes: files of the user's own in these
; folders stay, and so do the folders that hold them.
Section "Uninstall"
  ClearErrors
  !include "${REMOVE_FILES}"
  Delete "${SHORTCUT}"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "Some files of Pellomar in $INSTDIR could not be removed. \
        Close its programs and remove it again." /SD IDOK
    SetErrorLevel 2
    Abort "Some files could not be removed."
  ${EndIf}
  DeleteRegKey HKLM "${UNINST_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  !include "${REMOVE_DIRS}"
  RMDir "$INSTDIR"
  ; Run from its copy in the temporary folder (as an uninstaller that removes
  ; itself is), that copy goes at the next restart. NSIS asks for its folder
  ; before the file in it, which leaves the folder: asked again after it.
  ${If} $EXEDIR != $INSTDIR
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
