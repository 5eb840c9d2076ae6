# Module header and imports of the SPU2 modules (both start at _start).
#include "irx_stubs.h"

        module_header _start

        imports "stdio\0\0\0", 0x0101
        stub    printf, 4
        end_imports

        imports "intrman\0", 0x0101
        stub    RegisterIntrHandler, 4
        stub    EnableIntr, 6
        end_imports
