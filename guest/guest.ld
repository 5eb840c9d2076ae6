/* Guest programs: one static image at the console's usual program base. */
OUTPUT_FORMAT("elf32-ntradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
  . = 0x00100000;
  .text : {
    KEEP(*(.text.crt0))
    *(.text .text.*)
  }
  . = ALIGN(16);
  .rodata : { *(.rodata .rodata.*) }
  . = ALIGN(16);
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(16);
  _gp = . + 0x7ff0;
  .bss : {
    __bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  _end = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
