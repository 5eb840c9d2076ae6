/* Plain boot image: code at 0x100000, data on the next page. */
ENTRY(_start)
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS {
  . = 0x100000;
  .text : { *(.text.start) *(.text*) *(.rodata*) } :text
  . = ALIGN(0x1000);
  .data : { *(.data*) *(.spr) } :data
  _gp = ALIGN(16) + 0x7ff0;
  .sdata : { *(.sdata*) } :data
  .bss : { *(.sbss*) *(.bss*) *(COMMON) } :data
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.gnu.attributes) *(.pdr) *(.comment) *(.note*) }
}
