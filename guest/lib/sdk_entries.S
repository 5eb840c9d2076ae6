# Guest entries of the SDK functions whose bodies run on the host. The
# generator binds each by its symbol name; should a binding be missing, the
# first word is an undefined opcode, so reaching it fails loudly.
        .set noreorder
        .text
#include "sdk_entry.h"

        SDK_ENTRY printf
        SDK_ENTRY sprintf
        SDK_ENTRY puts
        SDK_ENTRY putchar
        SDK_ENTRY exit
        SDK_ENTRY FlushCache
