# Dependencies of the Windows cross-build: the header-only libraries from their Debian packages,
# pugixml and SQLite built from Debian's source packages (scripts/install-deps-windows fetches them), and
# GoogleTest built from Debian's source in /usr/src/googletest. Nothing of the build machine's
# own (Linux) libraries is linked.

# Header-only libraries: their headers are staged into the build folder, so that the build
# machine's /usr/include (glibc's headers) never comes onto the cross compiler's include path.
set(QUORVEL_STAGED_INCLUDE ${PROJECT_BINARY_DIR}/deps/include)
function(quorvel_stage_headers target header folder)
  find_path(_dir ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _dir)
    message(FATAL_ERROR "${header} not found: run scripts/install-deps-windows")
  endif()
  file(COPY ${_dir}/${folder} DESTINATION ${QUORVEL_STAGED_INCLUDE})
  unset(_dir CACHE)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUORVEL_STAGED_INCLUDE})
endfunction()
quorvel_stage_headers(CLI11::CLI11 CLI/CLI.hpp CLI)
quorvel_stage_headers(nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann)

set(QUORVEL_PUGIXML_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build-windows-deps/pugixml
    CACHE PATH "pugixml's unpacked source package (scripts/install-deps-windows)")
if(NOT EXISTS ${QUORVEL_PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
  message(FATAL_ERROR "pugixml's source is not in ${QUORVEL_PUGIXML_SOURCE_DIR}: run scripts/install-deps-windows")
endif()
add_library(quorvel_pugixml STATIC ${QUORVEL_PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
target_include_directories(quorvel_pugixml SYSTEM PUBLIC ${QUORVEL_PUGIXML_SOURCE_DIR}/src)
add_library(pugixml::pugixml ALIAS quorvel_pugixml)

# SQLite: the one-file form generated from Debian's source package (scripts/install-deps-windows),
# built into the programs, so that nothing is installed beside them. Its own C is not held to
# this project's warnings.
set(QUORVEL_SQLITE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build-windows-deps/sqlite3-amalgamation
    CACHE PATH "SQLite's sqlite3.c and sqlite3.h (scripts/install-deps-windows)")
if(NOT EXISTS ${QUORVEL_SQLITE_SOURCE_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLite's source is not in ${QUORVEL_SQLITE_SOURCE_DIR}: run scripts/install-deps-windows")
endif()
enable_language(C)
add_library(quorvel_sqlite STATIC ${QUORVEL_SQLITE_SOURCE_DIR}/sqlite3.c)
target_include_directories(quorvel_sqlite SYSTEM PUBLIC ${QUORVEL_SQLITE_SOURCE_DIR})
target_compile_definitions(quorvel_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION
                           SQLITE_DEFAULT_FOREIGN_KEYS=1)
target_compile_options(quorvel_sqlite PRIVATE -w)

if(QUORVEL_BUILD_TESTS)
  set(QUORVEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest
      CACHE PATH "GoogleTest's source (Debian's googletest package)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # GoogleTest's own sources are not held to this project's warnings.
  add_subdirectory(${QUORVEL_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w)
    endif()
  endforeach()
endif()

# Tests run the cross-built programs under Wine, in a Wine prefix of the build's own.
set(QUORVEL_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env QUORVEL_WINEPREFIX=${QUORVEL_WINEPREFIX}
    bash ${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh)
