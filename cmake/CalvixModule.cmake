# Every module is built here with one pybind11, one set of flags and one Eigen,
# so all of them share the binding library's type registry and memory layouts.

# Results never depend on whether the compiler fuses a multiply and an add.
set(CALVIX_COMPILE_OPTIONS -ffp-contract=off -Wall -Wextra)

# Static, position-independent library whose code is linked into each module that uses it.
function(calvix_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_features(${name} PUBLIC cxx_std_17)
  target_compile_options(${name} PRIVATE ${CALVIX_COMPILE_OPTIONS})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC Eigen3::Eigen)
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# calvix_add_module(<name> PACKAGE <dotted.package or empty> SOURCES ... [LINK ...])
# Builds the extension module into build/python/<package path> (so the build tree
# is importable for development) and installs it at the same place in the wheel.
function(calvix_add_module name)
  cmake_parse_arguments(ARG "" "PACKAGE" "SOURCES;LINK" ${ARGN})
  pybind11_add_module(${name} MODULE ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${CALVIX_COMPILE_OPTIONS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE Eigen3::Eigen ${ARG_LINK})

  string(REPLACE "." "/" package_dir "${ARG_PACKAGE}")
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/python/${package_dir}")

  # Find the cmeel shared libraries (site-packages/cmeel.prefix/lib) from where the module lands.
  set(rpath "$ORIGIN")
  if(package_dir)
    string(REGEX REPLACE "[^/]+" ".." up "${package_dir}")
    set(rpath "$ORIGIN/${up}")
  endif()
  set_target_properties(${name} PROPERTIES
    INSTALL_RPATH "${rpath}/cmeel.prefix/lib"
    BUILD_RPATH "${CALVIX_CMEEL_PREFIX}/lib")

  if(package_dir)
    install(TARGETS ${name} LIBRARY DESTINATION "${package_dir}")
  else()
    install(TARGETS ${name} LIBRARY DESTINATION .)
  endif()
endfunction()

# Mirror the pure-Python package tree into build/python for development runs.
file(COPY "${PROJECT_SOURCE_DIR}/package/vorenta" DESTINATION "${CMAKE_BINARY_DIR}/python")
