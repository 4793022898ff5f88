@ECHO OFF
REM NightSky 1.2: shows the catalogue entries of one constellation.
IF "%1"=="/?" GOTO LIST
IF "%1"=="" GOTO ALL
IF NOT EXIST DATA\CONST\%1.DAT GOTO UNKNOWN
TYPE DATA\CONST\%1.DAT
GOTO END
:LIST
ECHO Constellations: ORION LYRA CYGNUS
GOTO END
:UNKNOWN
ECHO NightSky does not know the constellation %1.
GOTO END
:ALL
TYPE DATA\STARS.DAT | MORE
:END
