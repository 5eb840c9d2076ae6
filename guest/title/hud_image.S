# The HUD overlay's binary image, embedded as data of the title.
        .section .rodata
        .balign 16
        .globl hud_image
hud_image:
        .incbin HUD_BIN
        .globl hud_image_end
hud_image_end:
