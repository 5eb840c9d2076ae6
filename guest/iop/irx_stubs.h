/* Assembler macros for IRX import tables: a descriptor names the library
   (eight bytes, NUL-padded), each stub is jr $ra with the export number in
   its delay slot, and a zero pair ends the list. Include from .S files. */
        .set    noreorder

        .macro  module_header entry
        .section .iopmod, ""
        .word   0, \entry, 0
        .text
        .endm

        .macro  imports name, version
        .balign 4
        .word   0x41E00000, 0
        .half   \version, 0
        .ascii  "\name"
        .balign 4
        .endm

        .macro  stub symbol, number
        .globl  \symbol
\symbol:
        jr      $ra
        addiu   $zero, $zero, \number
        .endm

        .macro  end_imports
        .word   0, 0
        .endm

        # What an RPC server module needs of sifcmd.
        .macro  rpc_server_imports
        imports "sifcmd\0\0", 0x0101
        stub    sceSifRegisterRpc, 17
        stub    sceSifSetRpcQueue, 19
        stub    sceSifRpcLoop, 22
        end_imports
        .endm
