# zelk_module(<name> SOURCES ... [DEPS ...])
# Defines two static libraries from the same sources: zelk_<name> (release,
# NDEBUG) and zelk_<name>_a (assertions on). The _a set links only _a modules.
# The module's folder may include its own headers, those of the modules in
# DEPS, and sys/ and driver/ (which every module may use); the target
# include_direction checks that on every build.
function(zelk_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  foreach(v IN ITEMS "" "_a")
    add_library(zelk_${name}${v} STATIC ${M_SOURCES})
    target_include_directories(zelk_${name}${v} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    set(deps "")
    foreach(d IN LISTS M_DEPS)
      list(APPEND deps zelk_${d}${v})
    endforeach()
    target_link_libraries(zelk_${name}${v} PUBLIC ${deps} PRIVATE zelk_flags)
    if(v STREQUAL "")
      target_compile_definitions(zelk_${name}${v} PUBLIC NDEBUG)
    endif()
  endforeach()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_property(GLOBAL PROPERTY ZELK_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY ZELK_DEPS_${name} ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZELK_MODULES ${name})
endfunction()

# zelk_include_direction(<file>...): after every module is defined, adds the
# target include_direction (part of every build) that fails when a source
# file under src/ includes a header of a module it does not depend on. The
# files given (the executables' main.cpp) may include any module.
function(zelk_include_direction)
  get_property(modules GLOBAL PROPERTY ZELK_MODULES)
  set(rules "")
  foreach(m IN LISTS modules)
    get_property(folder GLOBAL PROPERTY ZELK_FOLDER_${m})
    get_property(deps GLOBAL PROPERTY ZELK_DEPS_${m})
    # sys is the floor: it includes nothing of the program.
    set(allowed ${folder})
    if(NOT folder STREQUAL "sys")
      list(APPEND allowed sys driver)
    endif()
    foreach(d IN LISTS deps)
      get_property(f GLOBAL PROPERTY ZELK_FOLDER_${d})
      list(APPEND allowed ${f})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    string(REPLACE ";" "," allowed "${allowed}")
    string(APPEND rules "${folder}=${allowed}|")
  endforeach()
  string(REPLACE ";" "|" roofs "${ARGN}")
  add_custom_target(include_direction ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src "-DRULES=${rules}" "-DROOFS=${roofs}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the modules' include direction"
    VERBATIM)
endfunction()
