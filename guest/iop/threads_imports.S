# Module header and imports of the threads module.
#include "irx_stubs.h"

        module_header _start

        imports "stdio\0\0\0", 0x0101
        stub    printf, 4
        end_imports

        imports "thbase\0\0", 0x0101
        stub    CreateThread, 4
        stub    StartThread, 6
        stub    DelayThread, 33
        end_imports

        imports "thsemap\0", 0x0101
        stub    CreateSema, 4
        stub    SignalSema, 6
        stub    WaitSema, 8
        end_imports

        imports "thevent\0", 0x0101
        stub    CreateEventFlag, 4
        stub    SetEventFlag, 6
        stub    WaitEventFlag, 10
        end_imports

        imports "vblank\0\0", 0x0101
        stub    WaitVblankStart, 4
        end_imports

        imports "timrman\0", 0x0101
        stub    AllocHardTimer, 4
        stub    GetTimerCounter, 10
        stub    SetupHardTimer, 22
        stub    StartHardTimer, 23
        end_imports
