# The browser build's libraries: SDL2, SDL2_mixer, FreeType, zlib, fmt and spdlog built
# for wasm by scripts/web-deps into THRONG_WEB_PREFIX, plus the host's header-only
# libraries copied there. The same target names as the desktop build's.
set(THRONG_WEB_PREFIX "$ENV{THRONG_WEB_PREFIX}" CACHE PATH
    "the wasm libraries (the last line scripts/web-deps prints)")
if(NOT EXISTS "${THRONG_WEB_PREFIX}/.complete")
  message(FATAL_ERROR "No wasm libraries in '${THRONG_WEB_PREFIX}': run scripts/web-deps "
                      "and set THRONG_WEB_PREFIX to the folder it prints (make web does both)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${THRONG_WEB_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${THRONG_WEB_PREFIX}")
set(web_include "${THRONG_WEB_PREFIX}/include")
set(web_lib "${THRONG_WEB_PREFIX}/lib")

find_package(fmt REQUIRED CONFIG)
find_package(spdlog REQUIRED CONFIG)

# An imported library: its file (or none: headers only), include folders and the
# libraries it needs.
function(web_library name file includes links)
  if(file)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_property(TARGET ${name} PROPERTY IMPORTED_LOCATION "${web_lib}/${file}")
  else()
    add_library(${name} INTERFACE IMPORTED GLOBAL)
  endif()
  set_property(TARGET ${name} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${includes}")
  set_property(TARGET ${name} PROPERTY INTERFACE_LINK_LIBRARIES "${links}")
endfunction()

if(NOT TARGET Threads::Threads)
  web_library(Threads::Threads "" "" "")  # no threads in the page
endif()
web_library(glm::glm "" "${web_include}" "")
web_library(nlohmann_json::nlohmann_json "" "${web_include}" "")
web_library(CLI11::CLI11 "" "${web_include}" "")
web_library(PkgConfig::STB "" "${web_include}/stb" "")
web_library(ZLIB::ZLIB libz.a "${web_include}" "")
web_library(Freetype::Freetype libfreetype.a "${web_include}/freetype2" ZLIB::ZLIB)
web_library(PkgConfig::SDL2 libSDL2.a "${web_include};${web_include}/SDL2" "")
web_library(PkgConfig::SDL2_MIXER libSDL2_mixer.a "${web_include}/SDL2" PkgConfig::SDL2)

# Exceptions as wasm exceptions (the game raises and catches them); the coroutine
# header of libc++ 13 is the experimental one, whose deprecation clang 14 reports.
add_compile_options(-fwasm-exceptions -Wno-deprecated-experimental-coroutine)
add_link_options(-fwasm-exceptions -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=8MB)
