/* IRX modules: the IOP module header {info, entry, gp} in its own program
   header, everything else in one PT_LOAD segment linked at 0. Linked with
   -q so the relocations stay in the image for the loader. */
PHDRS {
  iopmod 0x70000080;
  text PT_LOAD;
}
SECTIONS {
  .text 0 : { *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .data : { *(.data .data.*) *(.sdata .sdata.*) } :text
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) } :text
  .iopmod 0 (INFO) : { KEEP(*(.iopmod)) } :iopmod
  /DISCARD/ : { *(.comment) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.note.*) }
}
