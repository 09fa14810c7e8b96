# How the build compiles and links, kept in one place: the linker, the release build's debug information
# and the precompiled headers. Included from the top CMakeLists.txt right after project().
#
# Precompiled headers. A target precompiles one of the header sets below, or shares a header another
# target precompiled:
#   quillmere_precompile_headers(<target> <set>)
#       <set> is KIT, APP, TEST, APP_TEST or DEVSERVICE: the target compiles that set once for itself, which pays
#       from about five sources up.
#   quillmere_precompiled_header(<name> <set> LINK <libraries> [DEFINITIONS <definitions>])
#       compiles <set> once in a stand-in target <name> that links <libraries>; then
#   quillmere_precompile_headers(<target> <name>)
#       makes <target> use it. The compilers accept a precompiled header only where it was compiled with
#       the same flags, so <target> must link the same libraries with the same definitions (e.g. the test
#       programs of one folder); extra libraries that add definitions the header never reads are fine.
# -DQUILLMERE_PCH=OFF builds without them (with QUILLMERE_UNITY=OFF, to check that every file
# includes what it uses).

include(CheckLinkerFlag)

# On by default with clang only: g++'s precompiled header is five times the size of clang's, and loading it
# into every source cost about what it saved in parsing, while compiling it came on top.
set(quillmere_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(quillmere_pch_default ON)
endif()
option(QUILLMERE_PCH "Precompile the heavy headers (standard library, Qt, QCoro, the JSON library)"
       ${quillmere_pch_default})

# Unity builds: the sources of each library compile as a few combined files, so the headers they share
# are read, and the templates they share instantiated and optimised, once per batch and not once per
# file (the core's libraries compile in about two fifths of the time). File-local names must
# therefore differ between the files of one library. -DQUILLMERE_UNITY=OFF compiles each file on its
# own, e.g. together with QUILLMERE_PCH=OFF to check that every file includes what it uses.
option(QUILLMERE_UNITY "Compile each library's sources in combined batches" ON)
set(CMAKE_UNITY_BUILD ${QUILLMERE_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)

# g++ takes the frame of a coroutine in a file of a unity batch for a class of a header, and reports
# the lambdas, local classes and anonymous-namespace types it holds (-Wsubobject-linkage): a false
# report, since the frame belongs to a function of that very file. Under g++ each source that holds a
# coroutine compiles alone, as the main file, with every warning still on.
function(quillmere_coroutines_outside_unity target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${source})
      set(source ${folder}/${source})
    endif()
    if(EXISTS ${source})
      file(STRINGS ${source} coroutine REGEX "co_await|co_return|co_yield" LIMIT_COUNT 1)
      if(coroutine)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# The linker: mold, else lld; either links the test programs in a fraction of ld.bfd's time.
set(QUILLMERE_LINKER "" CACHE STRING "Linker for -fuse-ld= (mold, lld, gold, bfd); empty: mold, else lld, else the compiler's own")
set(quillmere_linker "${QUILLMERE_LINKER}")
if(NOT quillmere_linker)
  foreach(candidate mold lld)
    check_linker_flag(CXX "-fuse-ld=${candidate}" QUILLMERE_LINKER_${candidate}_WORKS)
    if(QUILLMERE_LINKER_${candidate}_WORKS)
      set(quillmere_linker ${candidate})
      break()
    endif()
  endforeach()
endif()
if(quillmere_linker)
  add_link_options(-fuse-ld=${quillmere_linker})
endif()
# The build already links several programs at once beside the compiles, so each link gets two threads:
# alone on 8 cores a sanitized test program took mold 9.5 CPU-s with a thread per core, 3 with two, in about
# the same time (1.7 s). mold also stays in the process that started it: by default it links in a
# forked child and lets the caller return early, which hid its work from the build's job count and from
# every CPU time measured of the build.
if(quillmere_linker STREQUAL "mold")
  add_link_options(LINKER:--no-fork LINKER:--thread-count=2)
elseif(quillmere_linker STREQUAL "lld")
  add_link_options(LINKER:--threads=2)
endif()

# The release build keeps line tables and function names, enough for a backtrace or a profile: a third
# less compile time than full debug information, and much less to link.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
# The sanitized build needs line tables only, for the sanitizers' symbolised stacks: its objects shrink
# to about a third, and so does the time to write and link them.
if(QUILLMERE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options($<$<CONFIG:Debug>:-gline-tables-only>)
endif()

# The header sets: what most sources of each kind include, and costs the most to parse.
set(QUILLMERE_PCH_KIT
  <algorithm> <array> <chrono> <coroutine> <cstdint> <cstring> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <unordered_map> <unordered_set> <utility> <variant>
  <vector>
  <nlohmann/json.hpp>
  <QByteArray> <QObject> <QPointer> <QString> <QUrl>
  <QCoroTask>)
set(QUILLMERE_PCH_APP ${QUILLMERE_PCH_KIT}
  <QtQml/qqmlregistration.h> <QtQml/qqmlprivate.h> <QColor> <QGuiApplication> <QImage> <QPainter>
  <QQmlEngine> <QQuickItem> <QQuickWindow>)
# The QML modules' generated plugin classes and plugin imports include Qt's plugin headers and nothing
# else, yet each took about two seconds to parse them.
set(QUILLMERE_PCH_PLUGIN <QtPlugin> <QtQml/qqmlextensionplugin.h>)
# The development service: the HTTP library alone costs seconds per source.
set(QUILLMERE_PCH_DEVSERVICE <httplib.h> <nlohmann/json.hpp> <filesystem> <map> <mutex> <string> <vector>)
# The tests' own fixtures come in too (found under tests/): the application's fixture brings the whole
# application model, which took about half of each application test's compile time to parse.
# JsonCompare: QCOMPARE of JSON values without QtTest's generic printing, which alone took about half
# of the compile time of a test that compares JSON.
set(QUILLMERE_PCH_TEST ${QUILLMERE_PCH_KIT} <QtTest> <QSignalSpy> <QTemporaryDir>
  <common/AwaitTask.h> <common/JsonCompare.h> <common/ServiceFixture.h>)
set(QUILLMERE_PCH_APP_TEST ${QUILLMERE_PCH_APP} <QtTest> <QSignalSpy> <QTemporaryDir>
  <common/AwaitTask.h> <common/JsonCompare.h> <common/ServiceFixture.h> <App/AppFixture.h>
  <common/app/QuickScene.h>)

# clang checks a precompiled header against its headers' times, which ccache cannot follow; the
# content is what matters.
if(QUILLMERE_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
endif()

function(quillmere_precompiled_header name set)
  cmake_parse_arguments(arg "CODEGEN" "" "LINK;DEFINITIONS" ${ARGN})
  if(NOT QUILLMERE_PCH)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp
       CONTENT "// Compiled only to build the precompiled header of ${set}.\n")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  quillmere_precompile_headers(${name} ${set})
  if(arg_CODEGEN AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    quillmere_precompiled_header_code(${name})
  endif()
endfunction()

# CODEGEN (clang): the inline functions and templates the header set instantiates are compiled once, into
# an object of their own that every program using the header links, and not again in each of its
# sources. Used for the test programs: a third of a sanitized test's compile time went into code
# generation for the same Qt, standard library and JSON functions. The object holds every inline
# function of the headers, so the programs link with --gc-sections: one a program never calls is
# dropped, together with its references into libraries the program does not link.
function(quillmere_precompiled_header_code name)
  target_compile_options(${name} PRIVATE -fpch-codegen)
  set(pch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx.pch)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}_code.o)
  # The code generation options of this folder's sources, without those for the parser only.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  get_directory_property(options COMPILE_OPTIONS)
  list(FILTER options EXCLUDE REGEX "COMPILE_LANGUAGE|^SHELL:|^-W")
  list(FILTER flags EXCLUDE REGEX "^-D|^-W")
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${options} -fPIC -pthread -ffunction-sections -fdata-sections
            -c ${pch} -o ${object}
    DEPENDS ${pch}
    COMMENT "Compiling the code of the precompiled header ${name}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name}Code DEPENDS ${object})
  add_dependencies(${name}Code ${name})
  set_target_properties(${name} PROPERTIES QUILLMERE_PCH_CODE ${object})
endfunction()

function(quillmere_precompile_headers target set_or_name)
  if(NOT QUILLMERE_PCH)
    return()
  endif()
  if(DEFINED QUILLMERE_PCH_${set_or_name})
    # C++ headers only, so a C source in the target compiles as before.
    set(headers ${QUILLMERE_PCH_${set_or_name}})
    list(TRANSFORM headers REPLACE ">" "$<ANGLE-R>")
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${headers})
  else()
    target_precompile_headers(${target} REUSE_FROM ${set_or_name})
    get_target_property(code ${set_or_name} QUILLMERE_PCH_CODE)
    if(code)
      add_dependencies(${target} ${set_or_name}Code)
      target_link_libraries(${target} PRIVATE ${code})
      target_link_options(${target} PRIVATE -Wl,--gc-sections)
    endif()
  endif()
  # A program's moc file is empty (its sources include their own): loading the header would cost more.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# moc, as automoc runs it, is handed the compiler's own include folders too, and follows every #include
# into them: four of the five seconds it spent on a test's source went into the standard library and
# other system headers, which declare nothing moc writes (its output is the same without them). After
# find_package(Qt6): automoc then runs moc through a wrapper that leaves those folders out.
function(quillmere_moc_without_system_headers)
  if(NOT QUILLMERE_MOC_WITHOUT_SYSTEM_HEADERS)
    return()
  endif()
  get_target_property(moc Qt6::moc IMPORTED_LOCATION_NONE)
  if(NOT moc)
    get_target_property(moc Qt6::moc LOCATION)
  endif()
  set(dropped)
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    list(APPEND dropped "'-I${dir}'")
  endforeach()
  if(NOT dropped)
    return()
  endif()
  list(JOIN dropped "|" quillmere_moc_dropped)
  set(quillmere_moc "${moc}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/moc-wrapper.sh.in ${PROJECT_BINARY_DIR}/moc-wrapper.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
  get_target_property(configurations Qt6::moc IMPORTED_CONFIGURATIONS)
  foreach(configuration IN LISTS configurations)
    set_target_properties(Qt6::moc PROPERTIES IMPORTED_LOCATION_${configuration} ${PROJECT_BINARY_DIR}/moc-wrapper.sh)
  endforeach()
  set_target_properties(Qt6::moc PROPERTIES IMPORTED_LOCATION ${PROJECT_BINARY_DIR}/moc-wrapper.sh)

  # A test program's source declares its own test class and nothing moc needs from the headers it
  # includes, so moc can read that source alone: following the includes was nearly all of the two
  # seconds each test's moc run took. Only a property whose type is a pointer to a class from a header
  # comes out differently (moc registers its type only where it has seen that class), so sources with
  # properties keep their includes (see tests/CMakeLists.txt).
  set(quillmere_moc_dropped "-I*")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/moc-wrapper.sh.in ${PROJECT_BINARY_DIR}/moc-source-only.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
  set_property(GLOBAL PROPERTY QUILLMERE_MOC_SOURCE_ONLY ${PROJECT_BINARY_DIR}/moc-source-only.sh)
endfunction()
option(QUILLMERE_MOC_WITHOUT_SYSTEM_HEADERS "Run moc without the compiler's own include folders" ON)

# Python runs the build's small generators, a few dozen times per build. Where a version manager puts a
# shim first on the PATH (pyenv's is a shell script), the shim took several times as long to start as
# the script it ran: the interpreter it chooses is asked for its own path once, here, and run directly.
function(quillmere_python_without_shim)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
    OUTPUT_VARIABLE python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND IS_ABSOLUTE "${python}" AND EXISTS "${python}")
    set_property(TARGET Python3::Interpreter PROPERTY IMPORTED_LOCATION ${python})
  endif()
endfunction()

# The include check. The builds compile sources in merged batches and behind precompiled headers, which
# hide a missing include: a source still compiles there on what another source of its batch, or the
# header, included, and then fails where it is compiled on its own (g++'s build, or the plain build:
# -DQUILLMERE_UNITY=OFF -DQUILLMERE_PCH=OFF). A clang plugin (tools/include-check) looks at what each
# compile already resolved and fails a source that uses a declaration or macro from a file it does not
# include. On a merged build's syntax it cost about a sixth more (520 CPU-s against 446 for the whole
# release build's sources). ON checks every source, OFF none, "fuzz" the fuzz targets only: the
# sanitized build compiles the release build's sources again, which the release build already checks.
#
# The plugin is built against the development headers of the very clang that loads it, and written
# against one version's interfaces. Where it cannot be built (another compiler, clang without its
# headers, or a version whose interfaces differ) the build goes on without it, saying why in one line;
# QUILLMERE_INCLUDE_CHECK_OFF keeps the reason, and scripts/test fails CI where it is set.
set(QUILLMERE_INCLUDE_CHECK ON CACHE STRING "Fail a source that uses what it does not include (clang): ON, OFF or fuzz")
set(quillmere_include_check_plugin "")
set(quillmere_include_check_off "")
string(REGEX MATCH "^[0-9]+" quillmere_compiler_major "${CMAKE_CXX_COMPILER_VERSION}")
if(NOT QUILLMERE_INCLUDE_CHECK)
  set(quillmere_include_check_off "QUILLMERE_INCLUDE_CHECK is ${QUILLMERE_INCLUDE_CHECK}")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(quillmere_include_check_off "it is a clang plugin, and the compiler is ${CMAKE_CXX_COMPILER_ID}")
else()
  # clang's own prefix (/usr/lib/llvm-14 for /usr/bin/clang++), where its development headers go.
  file(REAL_PATH ${CMAKE_CXX_COMPILER} quillmere_clang)
  get_filename_component(quillmere_llvm_prefix ${quillmere_clang} DIRECTORY)
  get_filename_component(quillmere_llvm_prefix ${quillmere_llvm_prefix} DIRECTORY)
  set(quillmere_clang_version_file ${quillmere_llvm_prefix}/include/clang/Basic/Version.inc)
  set(quillmere_headers_major "")
  if(EXISTS ${quillmere_clang_version_file})
    file(STRINGS ${quillmere_clang_version_file} quillmere_headers_major REGEX "define CLANG_VERSION_MAJOR ")
    string(REGEX MATCH "[0-9]+" quillmere_headers_major "${quillmere_headers_major}")
  endif()
  if(NOT quillmere_headers_major)
    string(CONCAT quillmere_include_check_off "clang ${quillmere_compiler_major}'s development headers are not in "
           "${quillmere_llvm_prefix}/include (Debian's libclang-${quillmere_compiler_major}-dev)")
  elseif(NOT quillmere_headers_major STREQUAL quillmere_compiler_major)
    string(CONCAT quillmere_include_check_off "the development headers in ${quillmere_llvm_prefix}/include are "
           "clang ${quillmere_headers_major}'s, and the compiler is clang ${quillmere_compiler_major}")
  endif()
endif()
if(NOT quillmere_include_check_off)
  set(quillmere_check_source ${PROJECT_SOURCE_DIR}/tools/include-check/IncludeCheck.cpp)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quillmere_check_source})
  file(REAL_PATH ${PROJECT_SOURCE_DIR} quillmere_source_root)
  file(REAL_PATH ${PROJECT_BINARY_DIR} quillmere_build_root)
  file(SHA256 ${quillmere_check_source} quillmere_check_hash)
  string(SHA256 quillmere_check_hash "${quillmere_check_hash} ${quillmere_clang} ${CMAKE_CXX_COMPILER_VERSION} ${quillmere_source_root} ${quillmere_build_root}")
  string(SUBSTRING ${quillmere_check_hash} 0 16 quillmere_check_hash)
  # Its name changes with its source, so a compiler cache never returns a result the old one gave.
  # A build that failed is not tried again until the source or the compiler changes.
  set(quillmere_check_built ${PROJECT_BINARY_DIR}/include-check/IncludeCheck-${quillmere_check_hash})
  if(NOT EXISTS ${quillmere_check_built}.so AND NOT EXISTS ${quillmere_check_built}.errors)
    file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/include-check)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include-check)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -O2 -fPIC -shared -fno-rtti -Wall -Wextra -Werror
              -isystem ${quillmere_llvm_prefix}/include -D_GNU_SOURCE -D__STDC_CONSTANT_MACROS
              -D__STDC_FORMAT_MACROS -D__STDC_LIMIT_MACROS
              "-DQM_SOURCE_ROOT=\"${quillmere_source_root}/\"" "-DQM_BUILD_ROOT=\"${quillmere_build_root}/\""
              ${quillmere_check_source} -o ${quillmere_check_built}.so
      RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      file(REMOVE ${quillmere_check_built}.so)
      file(WRITE ${quillmere_check_built}.errors "${errors}")
    endif()
  endif()
  if(EXISTS ${quillmere_check_built}.so)
    set(quillmere_include_check_plugin ${quillmere_check_built}.so)
  else()
    # The first error says which interface differs; the rest is in the file.
    file(STRINGS ${quillmere_check_built}.errors quillmere_check_error REGEX "error:" LIMIT_COUNT 1)
    string(CONCAT quillmere_include_check_off "it did not build for clang ${quillmere_compiler_major} "
           "(${quillmere_check_built}.errors): ${quillmere_check_error}")
  endif()
endif()
set(QUILLMERE_INCLUDE_CHECK_OFF "${quillmere_include_check_off}" CACHE INTERNAL "Why the include check is off")
if(quillmere_include_check_off)
  message(STATUS "Include check: off, ${quillmere_include_check_off}")
else()
  message(STATUS "Include check: on (tools/include-check, for clang ${quillmere_compiler_major})")
endif()

# Checks the C++ sources of the targets of the calling folder and those under it.
macro(quillmere_check_includes_here)
  if(quillmere_include_check_plugin)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fplugin=${quillmere_include_check_plugin}>")
  endif()
endmacro()
if(QUILLMERE_INCLUDE_CHECK AND NOT QUILLMERE_INCLUDE_CHECK STREQUAL "fuzz")
  quillmere_check_includes_here()
endif()
