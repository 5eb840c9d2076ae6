# Guest programs: C (or assembly) compiled for the R5900 with the project's
# own crt0, linker script and support library, then translated into host
# C++ and linked with the runtime.
#
#   add_guest_elf(NAME SOURCES a.c b.S ... [CFLAGS flag ...] [NO_SUPPORT]
#                 [NO_CRT0] [LINKER_SCRIPT file] [DEPENDS file ...])
#       builds ${CMAKE_BINARY_DIR}/bin/NAME.elf only.
#   add_guest_program(NAME SOURCES a.c ... [CFLAGS flag ...] [NO_SUPPORT]
#                     [MODULES overlay ...] [DEPENDS file ...] [ELF file]
#                     [BINDINGS file] [TRANSLATE_FLAGS flag ...] [RUNTIME])
#       also translates it and builds ${CMAKE_BINARY_DIR}/bin/NAME, a host
#       program that runs the translated guest (RUNTIME: under the whole
#       runtime and its EE kernel, with the program's main and options;
#       otherwise under a minimal runner) (with the translated overlay
#       modules named in MODULES linked in). ELF file takes a prebuilt guest
#       ELF instead of SOURCES. BINDINGS replaces the default SDK binding list
#       (see tools/ee_translate/sdk_bindings.h for the file format).
#   add_guest_module(NAME SOURCES ...)
#       builds bin/NAME.elf and its translation as the object library
#       NAME_module (for in-process tests of translated code).
#   add_guest_overlay(NAME SOURCES ... OVERLAY_NAME name.prg LOAD_BASE addr)
#       builds the overlay ELF, its binary image bin/NAME.bin and the
#       translated module NAME (an object library for MODULES).
#   add_iop_module(NAME SOURCES a.c b.S ...)
#       builds the IRX module bin/NAME.irx for the R3000A (target NAME_irx),
#       so a guest program loads host0:NAME.irx.

set(VELQUOR_GUEST_CC mipsel-linux-gnu-gcc CACHE STRING "Guest C compiler")
set(VELQUOR_GUEST_DIR ${PROJECT_SOURCE_DIR}/guest)
set(VELQUOR_GUEST_CFLAGS
  -march=r5900 -mabi=n32 -msingle-float -O2 -g0
  -fno-pic -mno-abicalls -G0 -static -nostdlib -ffreestanding
  -fno-tree-loop-distribute-patterns -fno-asynchronous-unwind-tables
  -I${VELQUOR_GUEST_DIR}/include -Wl,--build-id=none
  # The driver takes the assembler from guest/toolchain/: it writes SQRT.S and
  # RSQRT.S in the console's encoding before the cross assembler runs.
  -B${VELQUOR_GUEST_DIR}/toolchain/)
file(GLOB VELQUOR_GUEST_SUPPORT_SOURCES CONFIGURE_DEPENDS
  ${VELQUOR_GUEST_DIR}/lib/*.c ${VELQUOR_GUEST_DIR}/lib/*.S)
file(GLOB VELQUOR_GUEST_HEADERS CONFIGURE_DEPENDS
  ${VELQUOR_GUEST_DIR}/include/*.h ${VELQUOR_GUEST_DIR}/tests/*.h)
list(APPEND VELQUOR_GUEST_HEADERS ${VELQUOR_GUEST_DIR}/toolchain/as)
# Split of generated sources: a large module compiles in parallel.
set(VELQUOR_GUEST_SPLIT 4)
# Host flags of generated code: no warnings, byte-level aliasing of guest
# memory. Its __builtin_expect marks only what a run seldom takes (slow
# accesses, exits to the wide body, scheduler polls), so GCC takes it at
# 99 % and lays the hot paths out as fall-throughs. rbp is left out of its
# registers: as the base of guest memory in hot loops it made them up to
# 10 % slower on the machines measured. The AVX2 copies of vector code
# stay at 128-bit vectors: the guest's registers are 128 bits, and wider
# host vectors made the float loops slower.
# No fused multiply-add where the guest multiplies and adds apart: the AVX2
# copies of generated code are built for a host that has FMA.
set(VELQUOR_GENERATED_FLAGS -w -fno-strict-aliasing -ffp-contract=off $<$<CXX_COMPILER_ID:GNU>:-ffixed-rbp>
  $<$<CXX_COMPILER_ID:GNU>:--param=builtin-expect-probability=99>
  $<$<CXX_COMPILER_ID:GNU>:-mprefer-vector-width=128>)

function(add_guest_elf name)
  cmake_parse_arguments(ARG "NO_SUPPORT;NO_CRT0" "LINKER_SCRIPT" "SOURCES;CFLAGS;DEPENDS" ${ARGN})
  set(srcs)
  foreach(s IN LISTS ARG_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  set(support)
  if(NOT ARG_NO_CRT0)
    list(APPEND support ${VELQUOR_GUEST_DIR}/crt0.S)
  endif()
  if(NOT ARG_NO_SUPPORT)
    list(APPEND support ${VELQUOR_GUEST_SUPPORT_SOURCES})
  endif()
  set(script ${VELQUOR_GUEST_DIR}/guest.ld)
  if(ARG_LINKER_SCRIPT)
    get_filename_component(script ${ARG_LINKER_SCRIPT} ABSOLUTE)
  endif()
  set(elf ${CMAKE_BINARY_DIR}/bin/${name}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
    COMMAND ${VELQUOR_GUEST_CC} ${VELQUOR_GUEST_CFLAGS} -Wl,-T,${script} ${ARG_CFLAGS} ${support} ${srcs} -o ${elf}
    DEPENDS ${srcs} ${support} ${VELQUOR_GUEST_HEADERS} ${script} ${ARG_DEPENDS}
    COMMENT "Guest ELF ${name}.elf"
    VERBATIM)
  add_custom_target(${name}_elf DEPENDS ${elf})
endfunction()

# Runs the generator on bin/NAME.elf; sets <outvar> to the generated files.
# A binding list file (BINDINGS) is a dependency of the translation.
set(VELQUOR_IOP_CFLAGS
  -march=r3000 -msoft-float -mno-abicalls -fno-pic -G0 -nostdlib -ffreestanding -O2 -g0
  -fno-tree-loop-distribute-patterns -fno-asynchronous-unwind-tables)

# Objects linked with -q at 0, then made an IOP relocatable image (type
# 0xFF80; an ET_EXEC image at address 0 would be loaded fixed there) by
# irx_fixup, a host tool built on first use.
function(add_iop_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(NOT TARGET irx_fixup)
    add_executable(irx_fixup ${VELQUOR_GUEST_DIR}/iop/irx_fixup.cpp)
    target_compile_options(irx_fixup PRIVATE ${VELQUOR_WARNINGS})
  endif()
  set(objs)
  foreach(s IN LISTS ARG_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE)
    get_filename_component(base ${s} NAME)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}_irx/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${name}_irx
      COMMAND ${VELQUOR_GUEST_CC} ${VELQUOR_IOP_CFLAGS} -I${VELQUOR_GUEST_DIR}/iop -c ${abs} -o ${obj}
      DEPENDS ${abs} ${VELQUOR_GUEST_DIR}/iop/irx_stubs.h
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(script ${VELQUOR_GUEST_DIR}/iop/irx.ld)
  set(irx ${CMAKE_BINARY_DIR}/bin/${name}.irx)
  add_custom_command(OUTPUT ${irx}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
    COMMAND mipsel-linux-gnu-ld -q -T ${script} ${objs} -o ${irx}
    COMMAND irx_fixup ${irx}
    DEPENDS ${objs} ${script} irx_fixup
    COMMENT "IRX module ${name}.irx"
    VERBATIM)
  add_custom_target(${name}_irx ALL DEPENDS ${irx})
endfunction()

function(_guest_translate name outvar)
  cmake_parse_arguments(TR "" "BINDINGS" "" ${ARGN})
  set(extra ${TR_UNPARSED_ARGUMENTS})
  set(deps)
  if(TR_BINDINGS)
    get_filename_component(bindings ${TR_BINDINGS} ABSOLUTE)
    list(APPEND extra --bindings ${bindings})
    list(APPEND deps ${bindings})
  endif()
  set(elf ${CMAKE_BINARY_DIR}/bin/${name}.elf)
  set(gen ${CMAKE_BINARY_DIR}/generated/${name})
  set(outs ${gen}/${name}_decls.h ${gen}/${name}_register.cpp)
  math(EXPR last "${VELQUOR_GUEST_SPLIT} - 1")
  foreach(p RANGE ${last})
    list(APPEND outs ${gen}/${name}_part${p}.cpp)
  endforeach()
  add_custom_command(OUTPUT ${outs}
    COMMAND ee-translate ${elf} --out ${gen} --module ${name} --parts ${VELQUOR_GUEST_SPLIT} ${extra}
    DEPENDS ee-translate ${elf} ${deps}
    COMMENT "Translating ${name}.elf"
    VERBATIM)
  set(${outvar} ${outs} PARENT_SCOPE)
endfunction()

function(add_guest_overlay name)
  cmake_parse_arguments(ARG "" "OVERLAY_NAME;LOAD_BASE;LINKER_SCRIPT" "SOURCES;CFLAGS" ${ARGN})
  add_guest_elf(${name} SOURCES ${ARG_SOURCES} CFLAGS ${ARG_CFLAGS} NO_SUPPORT NO_CRT0
                LINKER_SCRIPT ${ARG_LINKER_SCRIPT})
  set(elf ${CMAKE_BINARY_DIR}/bin/${name}.elf)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/${name}.bin
    COMMAND mipsel-linux-gnu-objcopy -O binary ${elf} ${CMAKE_BINARY_DIR}/bin/${name}.bin
    DEPENDS ${elf}
    VERBATIM)
  add_custom_target(${name}_bin DEPENDS ${CMAKE_BINARY_DIR}/bin/${name}.bin)
  _guest_translate(${name} outs --overlay ${ARG_OVERLAY_NAME} --load-base ${ARG_LOAD_BASE} --no-bindings)
  _guest_object_module(${name} ${name} ${outs})
endfunction()

# Translated code as an object library (its registration runs before main
# in whatever executable links the objects).
function(_guest_object_module target name)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated/${name})
  target_compile_options(${target} PRIVATE ${VELQUOR_GENERATED_FLAGS})
  target_link_libraries(${target} PRIVATE velquor_translated_glue velquor_runtime_core)
endfunction()

# A guest ELF translated as the main module into the object library
# NAME_module, for tests that call translated functions in-process.
function(add_guest_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;CFLAGS" ${ARGN})
  add_guest_elf(${name} SOURCES ${ARG_SOURCES} CFLAGS ${ARG_CFLAGS})
  _guest_translate(${name} outs)
  _guest_object_module(${name}_module ${name} ${outs})
endfunction()

function(add_guest_program name)
  cmake_parse_arguments(ARG "NO_SUPPORT;RUNTIME" "ELF;BINDINGS" "SOURCES;CFLAGS;TRANSLATE_FLAGS;MODULES;DEPENDS" ${ARGN})
  if(ARG_ELF)
    # A prebuilt guest ELF: copied beside the program, then translated.
    get_filename_component(prebuilt ${ARG_ELF} ABSOLUTE)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/${name}.elf
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
      COMMAND ${CMAKE_COMMAND} -E copy ${prebuilt} ${CMAKE_BINARY_DIR}/bin/${name}.elf
      DEPENDS ${prebuilt}
      VERBATIM)
  else()
    set(pass SOURCES ${ARG_SOURCES} CFLAGS ${ARG_CFLAGS} DEPENDS ${ARG_DEPENDS})
    if(ARG_NO_SUPPORT)
      list(APPEND pass NO_SUPPORT)
    endif()
    add_guest_elf(${name} ${pass})
  endif()
  set(tr ${ARG_TRANSLATE_FLAGS})
  if(ARG_BINDINGS)
    list(APPEND tr BINDINGS ${ARG_BINDINGS})
  endif()
  _guest_translate(${name} outs ${tr})
  set(objects)
  foreach(m IN LISTS ARG_MODULES)
    list(APPEND objects $<TARGET_OBJECTS:${m}>)
  endforeach()
  if(ARG_RUNTIME)
    # The whole runtime: EE kernel, host loop, automated runs.
    add_executable(${name} ${outs} ${objects} ${PROJECT_SOURCE_DIR}/tools/guest_runtime_main.cpp)
    target_link_libraries(${name} PRIVATE velquor_app velquor_guest_runner)
    target_link_options(${name} PRIVATE -rdynamic)
  else()
    add_executable(${name} ${outs} ${objects} ${PROJECT_SOURCE_DIR}/tools/guest_runner_main.cpp)
    target_link_libraries(${name} PRIVATE velquor_guest_runner)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated/${name})
  # A position-dependent program, so switch and jump tables index absolute
  # addresses without first loading their base.
  target_compile_options(${name} PRIVATE ${VELQUOR_GENERATED_FLAGS} -fno-pie)
  target_link_options(${name} PRIVATE -no-pie)
endfunction()
