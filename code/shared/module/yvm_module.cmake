# Building C game modules both ways from the same sources, in this project or in one of its
# own (include() this file; outside this project set YVM_WASM2YVM to the translator, or have
# it on the PATH):
#
#   yvm_add_module(<target> SOURCES <c files...> OUTPUT_DIR <game folder>
#                  [NAME <module name>] [INCLUDES <dirs...>] [DEFINES <name[=value]...>]
#                  [WARNINGS <flags...>] [STACK <bytes>] [SHADOW_STACK <bytes>])
#
# makes two targets:
#   <target>_yvm     <OUTPUT_DIR>/vm/<name>.yvm and .map: clang-14 compiles the sources to
#                    wasm32 objects, wasm-ld-14 links them with the runtime helpers and the
#                    memory functions, wasm2yvm translates the result
#   <target>_native  <OUTPUT_DIR>/<name>x86_64.so, the native library
# and <target>, which builds both and is part of the default build. STACK is the bytecode program stack reserve (frames of
# calls), SHADOW_STACK the C stack in linear memory (arrays and addressed locals). DEFINES and
# INCLUDES apply to both builds, and so do WARNINGS, which replace YVM_DEFAULT_WARNINGS
# (-Wall -Wextra unless the including project sets it). yvm-build beside this file does the
# same from the command line.
set(YVM_MODULE_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "C support files of game modules")
# The headers the engine shares with the modules (records, entry and system-call numbers).
get_filename_component(YVM_SHARED_HEADERS_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(YVM_SHARED_HEADERS_DIR ${YVM_SHARED_HEADERS_DIR} CACHE INTERNAL "Headers shared by the engine and the game modules")
find_program(YVM_CLANG NAMES clang-14 REQUIRED)
find_program(YVM_WASM_LD NAMES wasm-ld-14 REQUIRED)
# Inner loops inside a loop over independent results are unrolled four times into it (jammed):
# four results computed side by side, each in its own order, as exactly as one at a time.
set(YVM_JAM_FLAGS -mllvm -enable-unroll-and-jam -mllvm -allow-unroll-and-jam -mllvm -unroll-and-jam-count=4)
if(NOT DEFINED YVM_DEFAULT_WARNINGS)
  set(YVM_DEFAULT_WARNINGS -Wall -Wextra)
endif()

# Compiles C sources to wasm32 objects and links them into <wasm> (the module library, with
# the module's definitions, included unless NO_RUNTIME). Header dependencies come from depfiles.
# Loop exit values are not replaced by closed forms: the optimiser computes those in 64 bits
# (n * (n - 1) / 2 through i64.mul), which the translator must refuse, even for plain 32-bit C.
function(yvm_build_wasm wasm)
  cmake_parse_arguments(ARG "NO_RUNTIME;NO_DEFAULT_WARNINGS" "SHADOW_STACK" "SOURCES;INCLUDES;DEFINES;WARNINGS" ${ARGN})
  if(NOT ARG_SHADOW_STACK)
    set(ARG_SHADOW_STACK 65536)
  endif()
  if(NOT ARG_WARNINGS AND NOT ARG_NO_DEFAULT_WARNINGS)
    set(ARG_WARNINGS ${YVM_DEFAULT_WARNINGS})
  endif()
  set(define_flags)
  foreach(definition ${ARG_DEFINES})
    list(APPEND define_flags -D${definition})
  endforeach()
  set(kit_flags -I${YVM_MODULE_SUPPORT_DIR} -I${YVM_SHARED_HEADERS_DIR})
  set(include_flags ${kit_flags})
  foreach(dir ${ARG_INCLUDES})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND include_flags -I${dir})
  endforeach()
  set(sources ${ARG_SOURCES})
  if(NOT ARG_NO_RUNTIME)
    list(APPEND sources ${YVM_MODULE_SUPPORT_DIR}/yvm_helpers.c ${YVM_MODULE_SUPPORT_DIR}/yvm_libc.c
         ${YVM_MODULE_SUPPORT_DIR}/yvm_math.c)
  endif()
  get_filename_component(work ${wasm} DIRECTORY)
  get_filename_component(base ${wasm} NAME_WE)
  set(work ${work}/${base}.objects)
  set(objects)
  foreach(source ${sources})
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${work}/${stem}.o)
    # The module library keeps its own warnings; it takes the module's definitions.
    string(FIND "${source}" "${YVM_MODULE_SUPPORT_DIR}/" kit_at)
    if(kit_at EQUAL 0)
      set(flags -Wall -Wextra ${define_flags} ${kit_flags})
    else()
      set(flags ${ARG_WARNINGS} ${define_flags} ${include_flags})
    endif()
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${YVM_CLANG} --target=wasm32 -std=gnu11 -O2 -nostdlib -ffreestanding -fno-exceptions -mllvm -replexitval=never
              ${YVM_JAM_FLAGS} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${stem}.c for ${base}.wasm"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(OUTPUT ${wasm}
    COMMAND ${YVM_WASM_LD} --no-entry -z stack-size=${ARG_SHADOW_STACK} ${objects} -o ${wasm}
    DEPENDS ${objects}
    COMMENT "Linking ${base}.wasm"
    VERBATIM)
endfunction()

function(yvm_add_module target)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIR;STACK;SHADOW_STACK" "SOURCES;INCLUDES;DEFINES;WARNINGS" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(NOT ARG_STACK)
    set(ARG_STACK 65536)
  endif()
  if(NOT ARG_WARNINGS)
    set(ARG_WARNINGS ${YVM_DEFAULT_WARNINGS})
  endif()
  set(include_dirs ${YVM_MODULE_SUPPORT_DIR} ${YVM_SHARED_HEADERS_DIR})
  foreach(dir ${ARG_INCLUDES})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND include_dirs ${dir})
  endforeach()

  set(wasm ${CMAKE_CURRENT_BINARY_DIR}/${target}/${ARG_NAME}.wasm)
  yvm_build_wasm(${wasm} SOURCES ${ARG_SOURCES} INCLUDES ${ARG_INCLUDES} DEFINES ${ARG_DEFINES}
                 WARNINGS ${ARG_WARNINGS} SHADOW_STACK ${ARG_SHADOW_STACK})
  # The translator: this project's own target, or an installed one.
  if(TARGET wasm2yvm_tool)
    set(translator wasm2yvm_tool)
  else()
    find_program(YVM_WASM2YVM NAMES wasm2yvm REQUIRED)
    set(translator ${YVM_WASM2YVM})
  endif()
  set(yvm ${ARG_OUTPUT_DIR}/vm/${ARG_NAME}.yvm)
  set(map ${ARG_OUTPUT_DIR}/vm/${ARG_NAME}.map)
  add_custom_command(OUTPUT ${yvm} ${map}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}/vm
    COMMAND ${translator} ${wasm} -o ${yvm} -m ${map} --stack ${ARG_STACK}
    DEPENDS ${wasm} ${translator}
    COMMENT "Translating ${ARG_NAME}.wasm into ${ARG_NAME}.yvm"
    VERBATIM)
  add_custom_target(${target}_yvm DEPENDS ${yvm} ${map})

  # Native: a loadable library with unwind tables, since engine errors unwind through it.
  add_library(${target}_native MODULE ${ARG_SOURCES} ${YVM_MODULE_SUPPORT_DIR}/yvm_native.c)
  target_include_directories(${target}_native PRIVATE ${include_dirs})
  target_compile_definitions(${target}_native PRIVATE ${ARG_DEFINES})
  target_compile_options(${target}_native PRIVATE -fexceptions ${ARG_WARNINGS})
  target_link_libraries(${target}_native PRIVATE m)
  set_target_properties(${target}_native PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_NAME}x86_64
    C_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})

  add_custom_target(${target} ALL DEPENDS ${target}_yvm ${target}_native)
endfunction()
