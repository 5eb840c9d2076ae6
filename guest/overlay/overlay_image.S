# The overlay's binary image, embedded as data of the host program.
        .section .rodata
        .balign 16
        .globl overlay_image
overlay_image:
        .incbin OVERLAY_BIN
        .globl overlay_image_end
overlay_image_end:
