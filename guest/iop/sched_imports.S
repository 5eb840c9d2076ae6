# Module header and imports of the scheduling module.
#include "irx_stubs.h"

        module_header _start

        imports "thbase\0\0", 0x0101
        stub    CreateThread, 4
        stub    StartThread, 6
        stub    ReleaseWaitThread, 18
        stub    ReferThreadStatus, 22
        stub    SleepThread, 24
        stub    WakeupThread, 25
        end_imports

        imports "thsemap\0", 0x0101
        stub    CreateSema, 4
        stub    SignalSema, 6
        stub    WaitSema, 8
        stub    ReferSemaStatus, 11
        end_imports

        imports "thevent\0", 0x0101
        stub    CreateEventFlag, 4
        stub    SetEventFlag, 6
        stub    WaitEventFlag, 10
        stub    ReferEventFlagStatus, 13
        end_imports

        rpc_server_imports
