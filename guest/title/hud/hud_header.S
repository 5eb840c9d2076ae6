# The HUD overlay's header: magic at +0, module name at +32, and at +124
# the screen width (a float) its layout assumes; 128 bytes in all.
        .section .overlay_header, "a"
        .ascii  "MWo3"
        .space  28
        .asciz  "hudovl.prg"
        .space  124 - 32 - 11
        .float  640.0
