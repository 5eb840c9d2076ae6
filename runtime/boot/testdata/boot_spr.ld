/* Boot image linked at a KSEG0 address with a segment in the scratchpad. */
ENTRY(_start)
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); spr PT_LOAD FLAGS(6); }
SECTIONS {
  . = 0x80200000;
  .text : { *(.text.start) *(.text*) *(.rodata*) } :text
  . = ALIGN(0x1000);
  .data : { *(.data*) } :data
  _gp = ALIGN(16) + 0x7ff0;
  .sdata : { *(.sdata*) } :data
  .bss : { *(.sbss*) *(.bss*) *(COMMON) } :data
  . = 0x70000100;
  .spr : { *(.spr) } :spr
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.gnu.attributes) *(.pdr) *(.comment) *(.note*) }
}
