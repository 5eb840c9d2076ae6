/* The HUD overlay image: a 128-byte "MWo3" header at the load base, then text. */
OUTPUT_FORMAT("elf32-ntradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(hud_entry)

SECTIONS
{
  . = 0x00C00000;
  .overlay_header : { KEEP(*(.overlay_header)) }
  . = 0x00C00080;
  .text : {
    KEEP(*(.text.overlay_entry))
    *(.text .text.*)
  }
  . = ALIGN(16);
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
