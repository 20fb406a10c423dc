@echo off
rem Drop a Fallout 2 map file on this file: mapscripts checks it and asks
rem before repairing it. The window stays open until a key is pressed.
if "%~1"=="" (
    echo Drop a Fallout 2 map file on this file to check it.
    pause
    exit /b 2
)
"%~dp0mapscripts.exe" "%~1"
pause
