# add_code_resource(NAME <name> SOURCES <file.c>... SUBROUTINES <name>...
#                   [TYPE KRSB|CIN|DRVR] [VERSION <digit>] [TOOLCHAIN gnu|watcom]
#                   [INCLUDE_DIRS <dir>...] [DEFINITIONS <name[=value]>...]
#                   [COMPILE_OPTIONS <option>...] [LINK_LIBRARIES <object or library>...]
#                   [MERGE <resource file>] [INTO <vi file>])
#
# Builds the code resource <name>.ksb inside a CMake build: linkgen writes the link file
# (or GNU linker script) and the glue, the sources and the glue are compiled for 32-bit
# x86, the linker makes the flat image <name>.tmp and the map <name>.map, and codepack
# packs them. Everything is made in ${CMAKE_CURRENT_BINARY_DIR}/<name>.krsb/; the target
# <name> builds it, and its property KSB_FILE names the .ksb (the INTO file when given).
#
# TYPE defaults to KRSB, VERSION to 1, TOOLCHAIN to gnu. The source whose file name is
# <name>.c becomes <name>'s own object (the first source when none is), the others go to
# objFiles. DEFINITIONS and COMPILE_OPTIONS apply to the sources (not the glue);
# LINK_LIBRARIES are linked after them, before the stand-in library and the compiler's
# helpers. MERGE copies every resource of a resource file into the output (codepack -r),
# INTO puts the resources into an existing file instead of <name>.ksb (codepack -vi).
# The application zone is sized from the image and the map. Names follow linkgen's rules
# (a name and each subroutine at most 8 characters, folders without blanks); a name or a
# folder it would refuse is refused here, when CMake configures.
#
# The programs: linkgen and codepack are this build's targets when it has them, else the
# installed package's (korvane::linkgen, korvane::codepack), else KORVANE_LINKGEN and
# KORVANE_CODEPACK, else found on PATH. The gnu route uses clang or
# gcc (KORVANE_CC) and the helper library it names, ld.lld or GNU ld (KORVANE_LD),
# objcopy, nm and ar; the watcom route the tools under KORVANE_WATCOM or the
# environment's WATCOM (binl64/, the headers in h/, the C library in lib386/win/).
#
# The start-up object, cinmain and the library krlib that the link file names are the
# stand-ins in krsb/ beside this file, built once per folder for each route; krsb/ksbrun.h
# declares the loader's services and is on every source's include path.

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

# The GNU tools of the free route, and the compiler's helper library (64-bit division and
# the like), which the link takes after the stand-in library.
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
  if(NOT KORVANE_HELPER_LIB)
    # clang names its own run-time library, which may not be installed; gcc's serves too.
    foreach(rtlib "" "--rtlib=libgcc")
      execute_process(COMMAND ${KORVANE_CC} -m32 ${rtlib} -print-libgcc-file-name
                      OUTPUT_VARIABLE helper OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(helper AND EXISTS "${helper}")
        break()
      endif()
    endforeach()
    if(NOT helper OR NOT EXISTS "${helper}")
      message(FATAL_ERROR "add_code_resource: the compiler's helper library '${helper}' is "
                          "missing (${KORVANE_CC} -m32 -print-libgcc-file-name; set KORVANE_HELPER_LIB)")
    endif()
    set(KORVANE_HELPER_LIB "${helper}" CACHE FILEPATH "The compiler's helper library, 32-bit")
  elseif(NOT EXISTS "${KORVANE_HELPER_LIB}")
    message(FATAL_ERROR "add_code_resource: the helper library '${KORVANE_HELPER_LIB}' is missing")
  endif()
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
  foreach(need h/stddef.h lib386/win/clib3r.lib)
    if(NOT EXISTS "${KORVANE_WATCOM}/${need}")
      message(FATAL_ERROR "add_code_resource: the Watcom installation has no ${need} "
                          "(KORVANE_WATCOM is ${KORVANE_WATCOM})")
    endif()
  endforeach()
endfunction()

# Flags of every 32-bit compile on the gnu route: no host library, no stack guard through
# %gs, no position-independent code (the loader gives the image segments based at it).
set(KORVANE_GNU_CFLAGS -m32 -ffreestanding -fno-pic -fno-pie -fno-stack-protector -fno-builtin
    -fno-asynchronous-unwind-tables -fno-exceptions -O2 CACHE INTERNAL "")
# And on the watcom route: the C library's own names (no default library records), no
# stack checks, and floating point to integer rounded inline (the library's helper for it
# would bring the C library's start-up code).
set(KORVANE_WATCOM_CFLAGS -q -zl -s -zri CACHE INTERNAL "")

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
      COMMAND ${env} ${KORVANE_WCC386} ${KORVANE_WATCOM_CFLAGS} "-i=${src}"
              "-i=${KORVANE_WATCOM}/h" "${src}/krlib.c" -fo=krlib.obj
      COMMAND ${CMAKE_COMMAND} -E rm -f krlib.lib
      COMMAND ${env} ${KORVANE_WLIB} -q -n krlib.lib +krlib.obj
      DEPENDS "${src}/krsbstrt.asm" "${src}/cinmain.asm" "${src}/krlib.c" "${src}/ksbrun.h"
      WORKING_DIRECTORY "${dir}" VERBATIM)
  endif()
  add_custom_target(korvane_stand_ins_${route} DEPENDS ${outs})
endfunction()

# What linkgen would refuse, refused when CMake configures: a blank in a folder it is
# given, a name or subroutine name of more than 8 characters.
function(_korvane_check_names name subroutines)
  string(LENGTH "${name}" n)
  if(n GREATER 8)
    message(FATAL_ERROR "add_code_resource: NAME '${name}' has more than 8 characters")
  endif()
  foreach(sub IN LISTS subroutines)
    string(LENGTH "${sub}" n)
    if(n GREATER 8)
      message(FATAL_ERROR "add_code_resource: subroutine '${sub}' has more than 8 characters")
    endif()
  endforeach()
  foreach(dir IN LISTS ARGN)
    if(dir MATCHES "[ \t]")
      message(FATAL_ERROR "add_code_resource: the folder '${dir}' holds a blank, which "
                          "linkgen does not take: build in a folder without blanks")
    endif()
  endforeach()
endfunction()

function(add_code_resource)
  cmake_parse_arguments(CR "" "NAME;TYPE;VERSION;TOOLCHAIN;MERGE;INTO"
                        "SOURCES;SUBROUTINES;INCLUDE_DIRS;DEFINITIONS;COMPILE_OPTIONS;LINK_LIBRARIES"
                        ${ARGN})
  # A misspelt option lands in the list before it: a word in the form of an option that
  # names no file and no target there is taken for one.
  set(bad "")
  if(CR_UNPARSED_ARGUMENTS)
    list(GET CR_UNPARSED_ARGUMENTS 0 bad)
  endif()
  foreach(word IN LISTS CR_SOURCES CR_SUBROUTINES CR_INCLUDE_DIRS CR_LINK_LIBRARIES)
    if(NOT bad AND word MATCHES "^[A-Z][A-Z0-9]*(_[A-Z0-9]+)+$" AND NOT TARGET ${word}
       AND NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${word}")
      set(bad "${word}")
    endif()
  endforeach()
  if(bad)
    message(FATAL_ERROR "add_code_resource: unknown option '${bad}'")
  endif()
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
  cmake_path(ABSOLUTE_PATH wcdir NORMALIZE)
  string(REGEX REPLACE "(.)/$" "\\1" wcdir "${wcdir}")
  _korvane_check_names("${name}" "${CR_SUBROUTINES}" "${work}" "${CMAKE_CURRENT_BINARY_DIR}"
                       "${wcdir}")
  file(MAKE_DIRECTORY "${work}")
  _korvane_stand_ins(${CR_TOOLCHAIN} tools)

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
  set(cflags "")
  # The services' header under the name an installed tree gives it, <korvane/ksbrun.h>,
  # and as plain "ksbrun.h": a copy in the build folder serves both on every route.
  set(kr_include "${CMAKE_BINARY_DIR}/korvane-cr-include")
  configure_file("${KORVANE_CR_DIR}/krsb/ksbrun.h" "${kr_include}/korvane/ksbrun.h" COPYONLY)
  set(include_dirs ${CR_INCLUDE_DIRS} "${KORVANE_CR_DIR}/krsb" "${kr_include}")
  if(CR_TOOLCHAIN STREQUAL "gnu")
    set(cc ${KORVANE_CC} ${KORVANE_GNU_CFLAGS})
    set(dflag -D)
    set(iflag -I)
    set(compile_only -c)
    set(oflag -o;)
  else()
    set(cc ${CMAKE_COMMAND} -E env "WATCOM=${KORVANE_WATCOM}" ${KORVANE_WCC386}
           ${KORVANE_WATCOM_CFLAGS})
    list(APPEND include_dirs "${KORVANE_WATCOM}/h")
    set(dflag -d)
    set(iflag -i=)
    set(compile_only "")
    set(oflag -fo=)
  endif()
  foreach(def IN LISTS CR_DEFINITIONS)
    string(REGEX REPLACE "^-D" "" def "${def}")
    list(APPEND cflags "${dflag}${def}")
  endforeach()
  foreach(dir IN LISTS include_dirs)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND cflags "${iflag}${dir}")
  endforeach()
  list(APPEND cflags ${CR_COMPILE_OPTIONS})
  foreach(src IN LISTS CR_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(stem "${src}" NAME_WE)
    if(src STREQUAL own OR src STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/${own}")
      set(obj "${name}${objext}")
    else()
      set(obj "${stem}${objext}")
      if(obj MATCHES "[ \t]")
        message(FATAL_ERROR "add_code_resource: the source '${src}' has a blank in its name, "
                            "which linkgen does not take in objFiles")
      endif()
      list(APPEND extra "${obj}")
    endif()
    list(APPEND objs "${work}/${obj}")
    add_custom_command(OUTPUT "${work}/${obj}"
      COMMAND ${cc} ${cflags} ${compile_only} "${src}" ${oflag}${obj}
      DEPENDS "${src}" WORKING_DIRECTORY "${work}" VERBATIM)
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
        COMMAND ${cc} "${name}.glu" "-fo=${name}.kob"
        DEPENDS "${work}/${name}.glu" WORKING_DIRECTORY "${work}" VERBATIM)
    endif()
    list(APPEND objs "${work}/${name}.kob")
  endif()

  # The extra objects and libraries, as the linker of the route names them.
  set(libs "")
  set(lib_deps "")
  foreach(lib IN LISTS CR_LINK_LIBRARIES)
    if(TARGET ${lib})
      set(path "$<TARGET_FILE:${lib}>")
      list(APPEND lib_deps ${lib})
    else()
      cmake_path(ABSOLUTE_PATH lib BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE path)
      list(APPEND lib_deps "${path}")
    endif()
    if(CR_TOOLCHAIN STREQUAL "gnu")
      list(APPEND libs "${path}")
    elseif(lib MATCHES "\\.lib$")
      list(APPEND libs library "${path}")
    else()
      list(APPEND libs file "${path}")
    endif()
  endforeach()

  set(step sh "${KORVANE_CR_DIR}/krsb/krsbstep.sh")
  if(CR_TOOLCHAIN STREQUAL "gnu")
    # The libraries are searched together, so that each may use what another provides.
    add_custom_command(OUTPUT "${work}/${name}.tmp" "${work}/${name}.map"
      COMMAND ${step} gnu-link ${name} ${KORVANE_LD} ${KORVANE_OBJCOPY} ${KORVANE_NM}
              --start-group ${libs} "${tools}/krlib.a" "${KORVANE_HELPER_LIB}" --end-group
      DEPENDS "${linkfile}" ${objs} ${lib_deps} korvane_stand_ins_gnu
      WORKING_DIRECTORY "${work}" VERBATIM)
  else()
    add_custom_command(OUTPUT "${work}/${name}.tmp" "${work}/${name}.map"
      COMMAND ${CMAKE_COMMAND} -E env "WATCOM=${KORVANE_WATCOM}"
              ${step} watcom-link ${name} ${KORVANE_WLINK} ${libs}
      DEPENDS "${linkfile}" ${objs} ${lib_deps} korvane_stand_ins_watcom
      WORKING_DIRECTORY "${work}" VERBATIM)
  endif()

  set(pack_deps "")
  if(TARGET ${codepack})
    list(APPEND pack_deps ${codepack})
    set(codepack "$<TARGET_FILE:${codepack}>")
  endif()
  set(pack_options -t ${CR_TYPE} -v ${CR_VERSION} -d "${work}")
  if(CR_MERGE)
    cmake_path(ABSOLUTE_PATH CR_MERGE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND pack_options -r "${CR_MERGE}")
    list(APPEND pack_deps "${CR_MERGE}")
  endif()
  set(ksb "${work}/${name}.ksb")
  set(packed "${ksb}")
  if(CR_INTO)
    # codepack writes into the vi file; a stamp beside the image marks the step done.
    cmake_path(ABSOLUTE_PATH CR_INTO BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND pack_options -vi "${CR_INTO}")
    set(ksb "${CR_INTO}")
    set(packed "${work}/${name}.packed")
  endif()
  set(stamp "")
  if(CR_INTO)
    set(stamp COMMAND ${CMAKE_COMMAND} -E touch "${packed}")
  endif()
  add_custom_command(OUTPUT "${packed}"
    COMMAND ${step} pack ${codepack} ${name} ${pack_options}
    ${stamp}
    DEPENDS "${work}/${name}.tmp" "${work}/${name}.map" ${pack_deps}
    WORKING_DIRECTORY "${work}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${packed}")
  set_target_properties(${name} PROPERTIES KSB_FILE "${ksb}")
endfunction()
