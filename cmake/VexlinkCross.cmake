# vexlink_add_cross_project(NAME SOURCE_DIR dir BINARY_DIR dir [PRODUCTS file...] [CMAKE_ARGS arg...])
# Builds a 32-bit Windows sub-project with the MinGW-w64 cross toolchain as an external project of
# the host build, so that `cmake --build` makes it together with everything else. The sub-project
# gets its own configure (with cmake/VexlinkMinGW32Toolchain.cmake) and none of the host's flags:
# the host's sanitizers have no meaning for a Windows binary.
include(ExternalProject)

function(vexlink_require_cross_tools)
  foreach(tool g++ windres dlltool objdump)
    find_program(VEXLINK_MINGW_${tool} i686-w64-mingw32-${tool})
    if(NOT VEXLINK_MINGW_${tool})
      message(FATAL_ERROR "Vexlink: i686-w64-mingw32-${tool} not found; run scripts/setup.sh "
                          "(packages g++-mingw-w64-i686, binutils-mingw-w64-i686) or configure with "
                          "-DKO_VEXLINK_WINDOWS=OFF")
    endif()
  endforeach()
endfunction()

function(vexlink_add_cross_project name)
  cmake_parse_arguments(X "" "SOURCE_DIR;BINARY_DIR" "PRODUCTS;CMAKE_ARGS" ${ARGN})
  vexlink_require_cross_tools()
  set(products)
  foreach(product ${X_PRODUCTS})
    list(APPEND products ${X_BINARY_DIR}/${product})
  endforeach()
  ExternalProject_Add(${name}
    SOURCE_DIR ${X_SOURCE_DIR}
    BINARY_DIR ${X_BINARY_DIR}
    PREFIX ${X_BINARY_DIR}-ep
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/VexlinkMinGW32Toolchain.cmake
               -DCMAKE_BUILD_TYPE=Release
               -DVEXLINK_SOURCE_ROOT=${PROJECT_SOURCE_DIR}
               ${X_CMAKE_ARGS}
    CONFIGURE_HANDLED_BY_BUILD TRUE
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${products}
    INSTALL_COMMAND "")
endfunction()

# vexlink_without_sanitizers(target...)
# Takes the build-wide sanitizer flags off host targets that a Java virtual machine loads: an
# instrumented library cannot be loaded into an uninstrumented process.
function(vexlink_without_sanitizers)
  foreach(target ${ARGN})
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(options ${target} ${property})
      if(options)
        list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
        set_property(TARGET ${target} PROPERTY ${property} ${options})
      endif()
    endforeach()
  endforeach()
endfunction()
