# add_code_resource(NAME <name> SOURCES <file.c>... SUBROUTINES <name>...
#                   [TYPE KRSB|CIN|DRVR] [VERSION <digit>] [TOOLCHAIN gnu|watcom]
#                   [INCLUDE_DIRS <dir>...])
#
# Builds the code resource <name>.ksb inside a CMake build: linkgen writes the link file
# (or GNU linker script) and the glue, the sources and the glue are compiled for 32-bit
# x86, the linker makes the flat image <name>.tmp and the map <name>.map, and codepack
# packs them. Everything is made in ${CMAKE_CURRENT_BINARY_DIR}/<name>.krsb/; the target
# <name> builds it, and its property KSB_FILE names the .ksb.
#
# TYPE defaults to KRSB, VERSION to 1, TOOLCHAIN to gnu. The source whose file name is
# <name>.c becomes <name>'s own object (the first source when none is), the others go to
# objFiles. Names follow linkgen's rules: a name and each subroutine at most 8 characters;
# the folders may hold no blanks.
#
# The programs: linkgen and codepack are this build's targets when it has them, else the
# installed package's (korvane::linkgen, korvane::codepack), else KORVANE_LINKGEN and
# KORVANE_CODEPACK, else found on PATH. The gnu route uses clang or
# gcc (KORVANE_CC), ld.lld or GNU ld (KORVANE_LD), objcopy, nm and ar; the watcom route
# the tools under KORVANE_WATCOM or the environment's WATCOM (binl64/).
#
# The start-up object, cinmain and the library krlib that the link file names are the
# stand-ins in krsb/ beside this file, built once per folder for each route.

set(KORVANE_CR_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")

# A program by its target (so that it is built first), a cache variable, or PATH.
function(_korvane_program var target cachevar name)
  if(TARGET ${target})
    set(${var} ${target} PARENT_SCOPE)
  elseif(TARGET korvane::${target})
    set(${var} korvane::${target} PARENT_SCOPE)
  elseif(${cachevar})
    set(${var} "${${cachevar}}" PARENT_SCOPE)
  else()
    find_program(${cachevar} ${name} REQUIRED)
    set(${var} "${${cachevar}}" PARENT_SCOPE)
  endif()
endfunction()

# The GNU tools of the free route.
function(_korvane_gnu_tools)
  if(NOT KORVANE_CC)
    find_program(KORVANE_CC NAMES clang gcc REQUIRED)
  endif()
  if(NOT KORVANE_LD)
    find_program(KORVANE_LD NAMES ld.lld ld REQUIRED)
  endif()
  find_program(KORVANE_OBJCOPY NAMES objcopy llvm-objcopy REQUIRED)
  find_program(KORVANE_NM NAMES nm llvm-nm REQUIRED)
  find_program(KORVANE_AR NAMES ar llvm-ar REQUIRED)
endfunction()

function(_korvane_watcom_tools)
  if(NOT KORVANE_WATCOM)
    if(DEFINED ENV{WATCOM})
      set(KORVANE_WATCOM "$ENV{WATCOM}" CACHE PATH "The Watcom tools for this host")
    else()
      message(FATAL_ERROR "add_code_resource: TOOLCHAIN watcom needs KORVANE_WATCOM or WATCOM")
    endif()
  endif()
  foreach(tool wcc386 wlink wlib wasm)
    string(TOUPPER ${tool} up)
    find_program(KORVANE_${up} ${tool} HINTS "${KORVANE_WATCOM}/binl64" NO_DEFAULT_PATH REQUIRED)
  endforeach()
endfunction()

# Flags of every 32-bit compile on the gnu route: no host library, no stack guard through
# %gs, no position-independent code (the loader gives the image segments based at it).
set(KORVANE_GNU_CFLAGS -m32 -ffreestanding -fno-pic -fno-pie -fno-stack-protector -fno-builtin
    -fno-asynchronous-unwind-tables -fno-exceptions -O2 CACHE INTERNAL "")

# Builds the stand-in start-up objects and library of a route once per folder; sets
# ${var} to the folder that holds them (the directive cinToolsDir).
function(_korvane_stand_ins route var)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/krsbtools-${route}")
  set(${var} "${dir}" PARENT_SCOPE)
  if(TARGET korvane_stand_ins_${route})
    return()
  endif()
  set(src "${KORVANE_CR_DIR}/krsb")
  file(MAKE_DIRECTORY "${dir}")
  if(route STREQUAL "gnu")
    set(outs "${dir}/krsbstrt.o" "${dir}/cinmain.o" "${dir}/krlib.a")
    add_custom_command(OUTPUT ${outs}
      COMMAND ${KORVANE_CC} -m32 -c "${src}/krsbstrt.S" -o krsbstrt.o
      COMMAND ${KORVANE_CC} -m32 -c "${src}/cinmain.S" -o cinmain.o
      COMMAND ${KORVANE_CC} ${KORVANE_GNU_CFLAGS} -c "${src}/krlib.c" -o krlib.o
      COMMAND ${CMAKE_COMMAND} -E rm -f krlib.a
      COMMAND ${KORVANE_AR} rcs krlib.a krlib.o
      DEPENDS "${src}/krsbstrt.S" "${src}/cinmain.S" "${src}/krlib.c" "${src}/ksbrun.h"
      WORKING_DIRECTORY "${dir}" VERBATIM)
  else()
    set(outs "${dir}/krsbstrt.obj" "${dir}/cinmain.obj" "${dir}/krlib.lib")
    set(env ${CMAKE_COMMAND} -E env "WATCOM=${KORVANE_WATCOM}")
    add_custom_command(OUTPUT ${outs}
      COMMAND ${env} ${KORVANE_WASM} -q "${src}/krsbstrt.asm" -fo=krsbstrt.obj
      COMMAND ${env} ${KORVANE_WASM} -q "${src}/cinmain.asm" -fo=cinmain.obj
      COMMAND ${env} ${KORVANE_WCC386} -q -zl -s "-i=${src}" "${src}/krlib.c" -fo=krlib.obj
      COMMAND ${CMAKE_COMMAND} -E rm -f krlib.lib
      COMMAND ${env} ${KORVANE_WLIB} -q -n krlib.lib +krlib.obj
      DEPENDS "${src}/krsbstrt.asm" "${src}/cinmain.asm" "${src}/krlib.c" "${src}/ksbrun.h"
      WORKING_DIRECTORY "${dir}" VERBATIM)
  endif()
  add_custom_target(korvane_stand_ins_${route} DEPENDS ${outs})
endfunction()

function(add_code_resource)
  cmake_parse_arguments(CR "" "NAME;TYPE;VERSION;TOOLCHAIN" "SOURCES;SUBROUTINES;INCLUDE_DIRS"
                        ${ARGN})
  if(NOT CR_NAME OR NOT CR_SOURCES)
    message(FATAL_ERROR "add_code_resource: NAME and SOURCES are required")
  endif()
  if(NOT CR_TYPE)
    set(CR_TYPE KRSB)
  endif()
  if(NOT DEFINED CR_VERSION)
    set(CR_VERSION 1)
  endif()
  if(NOT CR_TOOLCHAIN)
    set(CR_TOOLCHAIN gnu)
  endif()
  if(NOT CR_TOOLCHAIN MATCHES "^(gnu|watcom)$")
    message(FATAL_ERROR "add_code_resource: TOOLCHAIN is gnu or watcom, not ${CR_TOOLCHAIN}")
  endif()
  _korvane_program(linkgen linkgen KORVANE_LINKGEN linkgen)
  _korvane_program(codepack codepack KORVANE_CODEPACK codepack)

  set(name ${CR_NAME})
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}.krsb")
  file(MAKE_DIRECTORY "${work}")
  if(CR_TOOLCHAIN STREQUAL "gnu")
    _korvane_gnu_tools()
    set(objext .o)
    set(linkfile "${work}/${name}.ld")
    set(wcdir "/")
  else()
    _korvane_watcom_tools()
    set(objext .obj)
    set(linkfile "${work}/${name}.lnk")
    set(wcdir "${KORVANE_WATCOM}")
  endif()
  _korvane_stand_ins(${CR_TOOLCHAIN} tools)
  cmake_path(ABSOLUTE_PATH wcdir NORMALIZE)
  string(REGEX REPLACE "(.)/$" "\\1" wcdir "${wcdir}")

  # Which source is <name>'s own object, and the objects of the others.
  set(own "")
  foreach(src IN LISTS CR_SOURCES)
    get_filename_component(stem "${src}" NAME_WE)
    if(stem STREQUAL name)
      set(own "${src}")
    endif()
  endforeach()
  if(NOT own)
    list(GET CR_SOURCES 0 own)
  endif()
  set(objs "")
  set(extra "")
  set(include_flags "")
  foreach(dir IN LISTS CR_INCLUDE_DIRS ITEMS "${KORVANE_CR_DIR}/krsb")
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    if(CR_TOOLCHAIN STREQUAL "gnu")
      list(APPEND include_flags "-I${dir}")
    else()
      list(APPEND include_flags "-i=${dir}")
    endif()
  endforeach()
  foreach(src IN LISTS CR_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(stem "${src}" NAME_WE)
    if(src STREQUAL own OR src STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/${own}")
      set(obj "${name}${objext}")
    else()
      set(obj "${stem}${objext}")
      list(APPEND extra "${obj}")
    endif()
    list(APPEND objs "${work}/${obj}")
    if(CR_TOOLCHAIN STREQUAL "gnu")
      add_custom_command(OUTPUT "${work}/${obj}"
        COMMAND ${KORVANE_CC} ${KORVANE_GNU_CFLAGS} ${include_flags} -c "${src}" -o "${obj}"
        DEPENDS "${src}" WORKING_DIRECTORY "${work}" VERBATIM)
    else()
      add_custom_command(OUTPUT "${work}/${obj}"
        COMMAND ${CMAKE_COMMAND} -E env "WATCOM=${KORVANE_WATCOM}"
                ${KORVANE_WCC386} -q -zl -s ${include_flags} "${src}" "-fo=${obj}"
        DEPENDS "${src}" WORKING_DIRECTORY "${work}" VERBATIM)
    endif()
  endforeach()

  # The directive file, with host paths: linkgen takes them under a toolchain.
  string(JOIN " " subr ${CR_SUBROUTINES})
  string(JOIN " " extra_text ${extra})
  set(kd "toolchain = ${CR_TOOLCHAIN}\ntype = ${CR_TYPE}\nname = ${name}\ncodeDir = ${work}\n")
  string(APPEND kd "wcDir = ${wcdir}\ncinToolsDir = ${tools}\n")
  if(subr)
    string(APPEND kd "subrNames = ${subr}\n")
  endif()
  if(extra_text)
    string(APPEND kd "objFiles = ${extra_text}\n")
  endif()
  file(CONFIGURE OUTPUT "${work}/${name}.kd" CONTENT "${kd}" @ONLY)

  set(glue_outputs "")
  if(subr)
    set(glue_outputs "${work}/${name}.glu")
  endif()
  add_custom_command(OUTPUT "${linkfile}" ${glue_outputs}
    COMMAND ${linkgen} -f "${name}.kd"
    DEPENDS "${work}/${name}.kd" WORKING_DIRECTORY "${work}" VERBATIM)
  if(subr)
    if(CR_TOOLCHAIN STREQUAL "gnu")
      add_custom_command(OUTPUT "${work}/${name}.kob"
        COMMAND ${KORVANE_CC} ${KORVANE_GNU_CFLAGS} -x c -c "${name}.glu" -o "${name}.kob"
        DEPENDS "${work}/${name}.glu" WORKING_DIRECTORY "${work}" VERBATIM)
    else()
      add_custom_command(OUTPUT "${work}/${name}.kob"
        COMMAND ${CMAKE_COMMAND} -E env "WATCOM=${KORVANE_WATCOM}"
                ${KORVANE_WCC386} -q -zl -s "${name}.glu" "-fo=${name}.kob"
        DEPENDS "${work}/${name}.glu" WORKING_DIRECTORY "${work}" VERBATIM)
    endif()
    list(APPEND objs "${work}/${name}.kob")
  endif()

  if(CR_TOOLCHAIN STREQUAL "gnu")
    add_custom_command(OUTPUT "${work}/${name}.tmp" "${work}/${name}.map"
      COMMAND ${KORVANE_LD} -m elf_i386 -nostdlib -static -T "${name}.ld" -o "${name}.elf"
      COMMAND ${KORVANE_OBJCOPY} -O binary "${name}.elf" "${name}.tmp"
      COMMAND sh -c "\"$0\" -n \"$1\" > \"$2\"" ${KORVANE_NM} "${name}.elf" "${name}.map"
      DEPENDS "${linkfile}" ${objs} korvane_stand_ins_gnu
      WORKING_DIRECTORY "${work}" VERBATIM)
  else()
    # A flat image has no stack segment (W1014); its start is the header's jump.
    add_custom_command(OUTPUT "${work}/${name}.tmp" "${work}/${name}.map"
      COMMAND ${CMAKE_COMMAND} -E env "WATCOM=${KORVANE_WATCOM}"
              ${KORVANE_WLINK} "@${name}.lnk" format raw bin name "${name}.tmp"
              option "map=${name}.map" option quiet
              option start=KrsbHeader disable 1014
      DEPENDS "${linkfile}" ${objs} korvane_stand_ins_watcom
      WORKING_DIRECTORY "${work}" VERBATIM)
  endif()

  add_custom_command(OUTPUT "${work}/${name}.ksb"
    COMMAND ${codepack} -c ${name} -t ${CR_TYPE} -v ${CR_VERSION} -d "${work}"
    DEPENDS "${work}/${name}.tmp" "${work}/${name}.map" WORKING_DIRECTORY "${work}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${work}/${name}.ksb")
  set_target_properties(${name} PROPERTIES KSB_FILE "${work}/${name}.ksb")
endfunction()
