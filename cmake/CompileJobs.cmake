# Compile jobs that fit in memory. The kinematics sources (pinocchio, coal and Boost headers) take up
# to about 2 GiB each to compile, every other source at most about 0.5 GiB, and Ninja starts one job
# per core and two more whatever memory is free. Two Ninja pools split the memory available at
# configure time: half for heavy jobs, half for the rest. CALVIX_COMPILE_JOBS overrides the heavy
# pool's size; CMAKE_BUILD_PARALLEL_LEVEL still caps all jobs together. Other generators ignore pools.

set(CALVIX_HEAVY_JOB_MIB 2048)
set(CALVIX_LIGHT_JOB_MIB 512)

cmake_host_system_information(RESULT _calvix_available_mib QUERY AVAILABLE_PHYSICAL_MEMORY)
math(EXPR _calvix_heavy_jobs "${_calvix_available_mib} / 2 / ${CALVIX_HEAVY_JOB_MIB}")
math(EXPR _calvix_light_jobs "${_calvix_available_mib} / 2 / ${CALVIX_LIGHT_JOB_MIB}")
foreach(_pool _calvix_heavy_jobs _calvix_light_jobs)
  if(${_pool} LESS 1)
    set(${_pool} 1)
  endif()
endforeach()

# Not cached: the default follows the memory free at each configure, unless the caller sets it.
if(NOT DEFINED CALVIX_COMPILE_JOBS)
  set(CALVIX_COMPILE_JOBS ${_calvix_heavy_jobs})
elseif(NOT CALVIX_COMPILE_JOBS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "CALVIX_COMPILE_JOBS must be a whole number of at least 1, not '${CALVIX_COMPILE_JOBS}'")
endif()
message(STATUS "Compile jobs: ${_calvix_available_mib} MiB available; at most ${CALVIX_COMPILE_JOBS} "
               "kinematics (heavy) and ${_calvix_light_jobs} other compile jobs at once")

set_property(GLOBAL APPEND PROPERTY JOB_POOLS
  calvix_heavy_compile=${CALVIX_COMPILE_JOBS}
  calvix_light_compile=${_calvix_light_jobs})
# Every target made from here on compiles in the light pool; a folder of heavy sources sets
# CMAKE_JOB_POOL_COMPILE to calvix_heavy_compile for its own targets.
set(CMAKE_JOB_POOL_COMPILE calvix_light_compile)
