# Overlay header: magic at +0, module name at +32, 128 bytes in all.
        .section .overlay_header, "a"
        .ascii  "MWo3"
        .space  28
        .asciz  "testovl.prg"
        .space  128 - 32 - 12
