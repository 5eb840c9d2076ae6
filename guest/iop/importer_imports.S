# Module header and imports of the importer module: the exporter's library
# and stdio.
#include "irx_stubs.h"

        module_header _start

        imports "mylib\0\0\0", 0x0101
        stub    mylib_scale, 4
        stub    mylib_total, 5
        end_imports

        imports "stdio\0\0\0", 0x0101
        stub    printf, 4
        end_imports
