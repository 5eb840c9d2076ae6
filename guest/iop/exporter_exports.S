# Module header, imports and the export table of the exporter module:
# entries 0-3 are the module's own (start and three unused), 4 and 5 the
# library's calls.
#include "irx_stubs.h"

        module_header _start

        imports "loadcore", 0x0101
        stub    RegisterLibraryEntries, 6
        end_imports

        imports "stdio\0\0\0", 0x0101
        stub    printf, 4
        end_imports

        .data
        .balign 4
        .globl  mylib_exports
mylib_exports:
        .word   0x41C00000, 0
        .half   0x0101, 0
        .ascii  "mylib\0\0\0"
        .word   _start, mylib_unused, mylib_unused, mylib_unused
        .word   mylib_scale, mylib_total
        .word   0
