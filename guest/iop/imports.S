# Module header and imports of the hello module.
#include "irx_stubs.h"

        module_header _start

        imports "stdio\0\0\0", 0x0101
        stub    printf, 4
        end_imports

        imports "sysclib\0", 0x0101
        stub    strlen, 27
        stub    memcpy, 12
        end_imports
