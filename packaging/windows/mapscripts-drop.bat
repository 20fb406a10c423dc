@echo off
rem Drop Fallout 2 maps, or folders of maps, on this file. mapscripts checks
rem each map in turn and asks before repairing a bugged one; a line then
rem says what became of it. The window stays open until a key is pressed.
rem
rem Names may hold any character a file name can, & ^ ! % ( ) , ; = among
rem them. So no name is expanded by delayed expansion (!), nor by % inside
rem parentheses, and a name is only expanded between quotes: the quotes of
rem the command line are turned into ? (which no file name holds) first.
setlocal DisableDelayedExpansion
set "self=%~f0"
set "tool=%~dp0mapscripts.exe"

rem Explorer quotes a dropped name only when it holds a space, and cmd acts
rem on a & or ^ outside quotes before this file runs: %* then holds a name
rem cut short. cmd's own command line, CMDCMDLINE, still holds every name
rem whole, after this file's name. Started from a prompt, this file finds
rem the prompt's command line there instead, and %* is whole, as typed.
set "started=prompt"
set "handled="
set "line=%CMDCMDLINE:"=?%"
rem Without a CMDCMDLINE (wine's cmd has none), the text after its colon
rem is what is left.
if "%line:"=%"=="=?" goto readArguments
call set "afterSelf=%%line:*%self%=%%"
if "%afterSelf%"=="%line%" goto readArguments
set "started=explorer"
rem Explorer quotes this file's name, and cmd /c the whole line: the quote
rem that closes the name goes, and the one that closes the line opens an
rem empty name.
if "%afterSelf:~0,1%"=="?" set "afterSelf=%afterSelf:~1%"
set "line=%afterSelf%"
goto handleLine
:readArguments
set line=%*
if not defined line goto usage
set "line=%line:"=?%"
:handleLine
call :handleNames
if "%started%"=="explorer" if not defined handled goto usage
pause
rem cmd /c would now run whatever followed a & in a name as a command of
rem its own: the console ends here instead.
if "%started%"=="explorer" exit 0
exit /b 0

:usage
echo Drop Fallout 2 map files, or folders of them, on this file to check them.
pause
if "%started%"=="explorer" exit 2
exit /b 2

rem Hands each name of the line in turn to :handleName. Names are parted
rem by spaces outside quotes; a quote (here ?) opens or closes one. The
rem quotes that cmd /c puts around its whole line make an empty name,
rem which is skipped.
:handleNames
set "rest=%line%"
set "name="
set "quoted="
:nextCharacter
if not defined rest goto lastName
set "character=%rest:~0,1%"
set "rest=%rest:~1%"
if "%character%"=="?" goto toggleQuote
if not defined quoted if "%character%"==" " goto endName
set "name=%name%%character%"
goto nextCharacter
:toggleQuote
if defined quoted (set "quoted=") else set "quoted=yes"
goto nextCharacter
:endName
if defined name call :handleName
set "name="
goto nextCharacter
:lastName
if defined name call :handleName
exit /b

rem A folder stands for the maps directly in it. It is entered first: cmd
rem finds no files for a wildcard path in quotes everywhere.
:handleName
set "handled=yes"
set "map=%name%"
if not exist "%name%\*" goto handleMap
pushd "%name%"
for %%m in (*.map) do (
    set "map=%%~fm"
    call :handleMap
)
popd
exit /b

rem A map that is not bugged, or cannot be checked, gets its one line. A
rem bugged one gets the question, and then its verdict from a second check.
:handleMap
"%tool%" c "%map%" >nul
if errorlevel 2 goto sayVerdict
if not errorlevel 1 goto sayVerdict
"%tool%" "%map%"
:sayVerdict
"%tool%" c "%map%"
exit /b
