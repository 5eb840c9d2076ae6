# Module header and imports of the cdvd module.
#include "irx_stubs.h"

        module_header _start

        imports "stdio\0\0\0", 0x0101
        stub    printf, 4
        end_imports

        imports "thevent\0", 0x0101
        stub    PollEventFlag, 11
        end_imports

        imports "cdvdman\0", 0x0101
        stub    sceCdInit, 4
        stub    sceCdRead, 6
        stub    sceCdSeek, 7
        stub    sceCdGetError, 8
        stub    sceCdSearchFile, 10
        stub    sceCdGetDiskType, 12
        stub    sceCdDiskReady, 13
        stub    sceCdStatus, 28
        stub    sceCdCallback, 37
        stub    sceCdMultiFunction, 50
        end_imports
