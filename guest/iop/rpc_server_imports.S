# Module header and imports of the RPC server module.
#include "irx_stubs.h"

        module_header _start

        imports "stdio\0\0\0", 0x0101
        stub    printf, 4
        end_imports

        imports "thbase\0\0", 0x0101
        stub    CreateThread, 4
        stub    StartThread, 6
        end_imports

        rpc_server_imports
