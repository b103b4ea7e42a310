; The setup program of Pellomar for 64-bit Windows: a per-machine install
; under Program Files, the Start-menu entry of the desktop tool, and an
; uninstaller in the system's list of installed programs. /S installs and
; uninstalls without questions, for deployment tools; /D=FOLDER (last on the
; command line) chooses the folder.
;
; Built on Linux by packaging/windows/make-setup.sh, which defines:
;   VERSION, VERSION_MAJOR, VERSION_MINOR, PUBLISHER, COPYRIGHT
;   ICON           the tool's icon, for the setup program and the uninstaller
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
!include WordFunc.nsh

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
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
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

; A newer Pellomar installed is replaced by this older one only when the
; user says so; silent (/S), the setup refuses with the status deployment
; tools know from Windows Installer, "another version of this product is
; already installed" (1638), and changes nothing.
Function RefuseDowngrade
  ReadRegStr $R0 HKLM "${UNINST_KEY}" "DisplayVersion"
  ${If} $R0 == ""
    Return
  ${EndIf}
  ${VersionCompare} "$R0" "${VERSION}" $R1
  ${If} $R1 != 1
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Pellomar $R0 is installed, newer than \
      this setup's ${VERSION}. Replace it with the older ${VERSION}?" /SD IDNO IDYES replace
  SetErrorLevel 1638 ; ERROR_PRODUCT_VERSION
  Quit
replace:
FunctionEnd

; The folders above $INSTDIR that are not there yet, counted from the
; nearest, so that the uninstaller removes those the setup made (if they
; are empty by then) and no other.
Function CountMissingParents
  StrCpy $R2 0
  ${GetParent} "$INSTDIR" $R3
  ${DoWhile} $R3 != ""
    ${If} ${FileExists} "$R3\*.*"
      ${Break}
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${GetParent} "$R3" $R3
  ${Loop}
FunctionEnd

; Removes the $R1 nearest folders above $R0 that are empty.
!macro RemoveMadeParents un
Function ${un}RemoveMadeParents
  ${GetParent} "$R0" $R3
  ${DoWhile} $R1 > 0
    ${If} $R3 == ""
      ${Break}
    ${EndIf}
    RMDir "$R3"
    IntOp $R1 $R1 - 1
    ${GetParent} "$R3" $R3
  ${Loop}
FunctionEnd
!macroend
!insertmacro RemoveMadeParents ""
!insertmacro RemoveMadeParents "un."

Function .onInit
  !insertmacro RequireAdministrator
  SetShellVarContext all
  Call RefuseDowngrade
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
  ReadRegDWORD $R4 HKLM "${UNINST_KEY}" "ParentFoldersMade"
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
  ; An update in place keeps the count of the folders its first install
  ; made; one elsewhere removes them where the old one was.
  ${If} $R0 == $INSTDIR
    StrCpy $R5 $R4
  ${Else}
    StrCpy $R1 $R4
    Call RemoveMadeParents
  ${EndIf}
  DeleteRegKey HKLM "${UNINST_KEY}"
FunctionEnd

Section "Pellomar"
  SetShellVarContext all
  Call CountMissingParents
  StrCpy $R5 0
  Call RemoveInstalled
  ${If} $R5 > $R2
    StrCpy $R2 $R5
  ${EndIf}
  Delete "${SHORTCUT}"

  !include "${INSTALL_LIST}"

  SetOutPath "$INSTDIR"
!if /FileExists "${STAGE}/pellomar.exe"
  ; The tool reads LoaderDefault.ini from its working folder. The examples
  ; here are read-only to the operator and replaced by every update: the
  ; entry starts it in the operator's own Documents\Pellomar, which its
  ; first start makes from them (--user-folder) and nothing of ours ever
  ; writes again.
  CreateShortcut "${SHORTCUT}" "$INSTDIR\pellomar.exe" "--user-folder" "$INSTDIR\pellomar.exe" 0 \
      SW_SHOWNORMAL "" "Flash an embedded unit through its loader"
  !define DISPLAY_ICON "$INSTDIR\pellomar.exe"
  !define MANUAL "$INSTDIR\doc\pellomar.html"
!else
  !define MANUAL "$INSTDIR\doc\pellomar-run.html"
!endif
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
  WriteRegDWORD HKLM "${UNINST_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKLM "${UNINST_KEY}" "VersionMinor" ${VERSION_MINOR}
  ; Pellomar has no web site: help and about are the installed manual and
  ; read-me.
  WriteRegStr HKLM "${UNINST_KEY}" "HelpLink" "${MANUAL}"
  WriteRegStr HKLM "${UNINST_KEY}" "URLInfoAbout" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINST_KEY}" "Readme" "$INSTDIR\README.txt"
  WriteRegDWORD HKLM "${UNINST_KEY}" "ParentFoldersMade" $R2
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
  ReadRegDWORD $R1 HKLM "${UNINST_KEY}" "ParentFoldersMade"
  DeleteRegKey HKLM "${UNINST_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  !include "${REMOVE_DIRS}"
  RMDir "$INSTDIR"
  ; The folders above it that the setup made for a /D= install go too, when
  ; they are empty; an update in place leaves them (the folder is not empty
  ; while this uninstaller runs in it).
  StrCpy $R0 "$INSTDIR"
  Call un.RemoveMadeParents
  ; Run from its copy in the temporary folder (as an uninstaller that removes
  ; itself is), that copy goes at the next restart. NSIS asks for its folder
  ; before the file in it, which leaves the folder: asked again after it.
  ${If} $EXEDIR != $INSTDIR
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
