; The Windows installer of ZVP, built by scripts/windows-installer with Debian's NSIS (makensis 3):
;   makensis -INPUTCHARSET UTF8 -NOCD -DVERSION=1.0.0 -DVERSION4=1.0.0.0 -DGENERATED=DIR
;            -DDEPLOYMENT=FILE -DOUTFILE=zvp-setup-1.0.0.exe dist/windows/zvp.nsi
; GENERATED holds what the script makes from build-windows/bin: install-files.nsh (the program,
; its DLLs, plugins, Qt's Polish texts, the help file), uninstall-files.nsh (the same, removed),
; clear-folders.nsh (the plugin folders, emptied on an update) and zvp.ico.
;
; For every user of the computer (administrator rights), into Program Files:
;   <Program Files>\ZUVERAK ZVP\   zvp.exe and what it loads, zvp.chm, zvp.ico, odinstaluj.exe,
;                                  zvp.ini (the shop's deployment file, FILE above) and
;                                  zvp.ini.dist (a copy of the zvp.ini this installation brought)
;   the Start menu entry "ZUVERAK Radudiri" (all users);
;   HKLM\Software\Classes: .zvk -> ZVP.Zestaw ("Zestaw plików zlecenia ZVP", the icon, open with
;   "…\zvp.exe" "%1"), so that a double click on a saved list opens it in the program;
;   HKLM\...\Uninstall\ZUVERAK ZVP: the entry of "Programs and Features" / "Apps".
;
; The deployment file as a Debian package keeps /etc/zvp/zvp.ini: zvp.ini.dist is the copy of
; what the installer put there. An update replaces zvp.ini only while it is byte for byte that
; copy (no one changed it); a zvp.ini that differs from it, or that no installation of ours put
; there, is the shop's and stays. The uninstaller removes zvp.ini by the same rule. The user's
; settings (HKCU\Software\ZUVERAK\ZVP) belong to the user and are never touched.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef VERSION | VERSION4 | GENERATED | DEPLOYMENT | OUTFILE
  !error "scripts/windows-installer gives VERSION, VERSION4, GENERATED, DEPLOYMENT and OUTFILE"
!endif

!define PRODUCT "ZUVERAK Radudiri"
!define PUBLISHER "ZUVERAK"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZUVERAK ZVP"
!define PROGID "ZVP.Zestaw"
!define UNINSTALLER "odinstaluj.exe"
; A deployment file larger than this is no file of ours: it is taken as changed (kept).
!define DEPLOYMENT_MAX_BYTES 1048576

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ZUVERAK ZVP"
; An update goes where the installation before it went.
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"

!define MUI_ICON "${GENERATED}\zvp.ico"
!define MUI_UNICON "${GENERATED}\zvp.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Ten kreator zainstaluje program ${PRODUCT} ${VERSION}, którym wysyła się pliki do druku i zlecenia do drukarni ZUVERAK.$\r$\n$\r$\nProgram zostanie zainstalowany dla wszystkich użytkowników komputera. Plik wdrożeniowy zvp.ini z adresami serwerów drukarni zostanie zapisany obok programu; plik zmieniony przez drukarnię pozostanie bez zmian.$\r$\n$\r$\nKliknij Dalej, aby kontynuować."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "Program ${PRODUCT} ${VERSION} został zainstalowany. Uruchomisz go z menu Start; zapisany zestaw plików (.zvk) otworzy się w nim po dwukrotnym kliknięciu.$\r$\n$\r$\nKliknij Zakończ, aby zamknąć kreatora."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Polish"

VIAddVersionKey /LANG=${LANG_POLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_POLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_POLISH} "LegalCopyright" "© ZUVERAK – drukarnia"
VIAddVersionKey /LANG=${LANG_POLISH} "FileDescription" "Instalator programu ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_POLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_POLISH} "ProductVersion" "${VERSION}"

; SameFile, in the installer and in the uninstaller: $R2 = 1 when the files $R0 and $R1 both
; exist and hold the same bytes, else 0. Uses $R3 to $R9.
!macro DEFINE_SAME_FILE un
Function ${un}SameFile
  StrCpy $R2 0
  ClearErrors
  FileOpen $R3 $R0 r
  IfErrors done
  FileOpen $R4 $R1 r
  IfErrors close_first
  FileSeek $R3 0 END $R5
  FileSeek $R4 0 END $R6
  StrCmp $R5 $R6 0 close_both
  IntCmp $R5 ${DEPLOYMENT_MAX_BYTES} 0 0 close_both
  FileSeek $R3 0 SET
  FileSeek $R4 0 SET
  StrCpy $R7 0
  ; One byte of each a round, as many rounds as the files have bytes.
  loop:
    IntCmp $R7 $R5 same 0 same
    FileReadByte $R3 $R8
    FileReadByte $R4 $R9
    StrCmp $R8 $R9 0 close_both
    IntOp $R7 $R7 + 1
    Goto loop
  same:
    StrCpy $R2 1
  close_both:
    FileClose $R4
  close_first:
    FileClose $R3
  done:
FunctionEnd
!macroend
!insertmacro DEFINE_SAME_FILE ""
!insertmacro DEFINE_SAME_FILE "un."

!macro REQUIRE_ADMIN
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP|MB_OK "Program ${PRODUCT} instaluje się dla wszystkich użytkowników komputera: potrzebne są uprawnienia administratora." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro REQUIRE_ADMIN
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro REQUIRE_ADMIN
FunctionEnd

Section "Program" SecProgram
  SectionIn RO
  ; An update: the plugins of the version before go first (Qt would load a stale one too).
  ${If} ${FileExists} "$INSTDIR\zvp.exe"
    DetailPrint "Aktualizacja programu w folderze $INSTDIR"
    !include /CHARSET=UTF8 "${GENERATED}\clear-folders.nsh"
  ${EndIf}

  !include /CHARSET=UTF8 "${GENERATED}\install-files.nsh"

  ; The deployment file: the shop's own copy stays (see the top of this file).
  SetOutPath "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\zvp.ini"
    StrCpy $R0 "$INSTDIR\zvp.ini"
    StrCpy $R1 "$INSTDIR\zvp.ini.dist"
    Call SameFile
  ${Else}
    StrCpy $R2 1
  ${EndIf}
  ${If} $R2 == 1
    DetailPrint "Plik wdrożeniowy: $INSTDIR\zvp.ini"
    File "/oname=$INSTDIR\zvp.ini" "${DEPLOYMENT}"
  ${Else}
    DetailPrint "Plik wdrożeniowy $INSTDIR\zvp.ini został zmieniony przez drukarnię: pozostaje bez zmian"
  ${EndIf}
  File "/oname=$INSTDIR\zvp.ini.dist" "${DEPLOYMENT}"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zvp.exe" "" "$INSTDIR\zvp.ico" 0 \
    SW_SHOWNORMAL "" "Wysyłanie plików do druku i zleceń do drukarni ZUVERAK"

  ; The list file's type: a double click opens the list in the program.
  WriteRegStr HKLM "Software\Classes\.zvk" "" "${PROGID}"
  WriteRegStr HKLM "Software\Classes\.zvk" "Content Type" "application/x-zvp-zestaw"
  WriteRegStr HKLM "Software\Classes\.zvk" "PerceivedType" "text"
  WriteRegStr HKLM "Software\Classes\.zvk\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "Zestaw plików zlecenia ZVP"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\zvp.ico"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell" "" "open"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\zvp.exe" "%1"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)' ; SHCNE_ASSOCCHANGED

  ; The entry of "Programs and Features".
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINST_KEY}" "Comments" "Wysyłanie plików do druku i zleceń do drukarni ZUVERAK"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\zvp.ico"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0 ; KiB
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  !include /CHARSET=UTF8 "${GENERATED}\uninstall-files.nsh"

  ; The deployment file goes only as this installation left it.
  StrCpy $R0 "$INSTDIR\zvp.ini"
  StrCpy $R1 "$INSTDIR\zvp.ini.dist"
  Call un.SameFile
  ${If} $R2 == 1
    Delete "$INSTDIR\zvp.ini"
  ${ElseIf} ${FileExists} "$INSTDIR\zvp.ini"
    DetailPrint "Plik wdrożeniowy $INSTDIR\zvp.ini został zmieniony przez drukarnię: pozostaje"
  ${EndIf}
  Delete "$INSTDIR\zvp.ini.dist"

  ; The list file's type, as far as it is still ours.
  ReadRegStr $0 HKLM "Software\Classes\.zvk" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKLM "Software\Classes\.zvk" ""
    DeleteRegValue HKLM "Software\Classes\.zvk" "Content Type"
    DeleteRegValue HKLM "Software\Classes\.zvk" "PerceivedType"
  ${EndIf}
  DeleteRegValue HKLM "Software\Classes\.zvk\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKLM "Software\Classes\.zvk\OpenWithProgids"
  DeleteRegKey /ifempty HKLM "Software\Classes\.zvk"
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  DeleteRegKey HKLM "${UNINST_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: what the shop put there itself stays.
  RMDir "$INSTDIR"
SectionEnd
