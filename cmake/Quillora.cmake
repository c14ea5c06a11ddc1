# Shared build settings for every Quillora target.

# Every target built here gets these (quillora_check_targets below links them).
add_library(quillora_warnings INTERFACE)
target_compile_options(quillora_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(QUILLORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quillora_library(NAME SOURCES... [PUBLIC libs] [PRIVATE libs])
function(quillora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a folder with no code yet
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  quillora_expose(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# quillora_expose(TARGET PUBLIC|INTERFACE|PRIVATE FOLDER)
# Headers are included by their path from the repository root ("facetta/faces/Face.h"). Rather than
# exporting the whole root, each target gets a private include tree holding a link to its own folder
# only (or one header, for a header-only target inside another's folder), so a header of a target
# that is not linked fails to compile instead of working by accident.
function(quillora_expose name scope folder)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
  set(tree ${PROJECT_BINARY_DIR}/include/${name})
  get_filename_component(parent ${tree}/${rel} DIRECTORY)
  # A tree left by an older layout (a link to a whole folder where one header belongs, a folder where a
  # link belongs, a link elsewhere) would let a local build see headers a clean one doesn't: replace
  # anything that isn't the expected link. Links above the last part are removed first (the link only),
  # so nothing below is ever removed through them.
  set(walk ${tree})
  string(REPLACE "/" ";" parts "${rel}")
  list(POP_BACK parts)
  foreach(part IN LISTS parts)
    set(walk ${walk}/${part})
    if(IS_SYMLINK ${walk})
      file(REMOVE ${walk})
      break()
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${parent})
  if(IS_SYMLINK ${tree}/${rel})
    file(READ_SYMLINK ${tree}/${rel} target)
    if(NOT target STREQUAL folder)
      file(REMOVE ${tree}/${rel})
    endif()
  elseif(EXISTS ${tree}/${rel})
    file(REMOVE_RECURSE ${tree}/${rel})
  endif()
  if(NOT EXISTS ${tree}/${rel})
    file(CREATE_LINK ${folder} ${tree}/${rel} SYMBOLIC)
  endif()
  target_include_directories(${name} ${scope} ${tree})
endfunction()

# quillora_header_library(NAME FOLDER|HEADER [INTERFACE libs]): headers only, exposed like a library.
function(quillora_header_library name folder)
  cmake_parse_arguments(ARG "" "" "INTERFACE" ${ARGN})
  add_library(${name} INTERFACE)
  quillora_expose(${name} INTERFACE ${folder})
  target_link_libraries(${name} INTERFACE ${ARG_INTERFACE})
endfunction()

# quillora_test(NAME SOURCES... LIBS... [LABELS ...] [ENV ...] [TIMEOUT s] [SERIAL])
# One GoogleTest binary; every TEST is its own CTest entry. Its main (tests/support/TestMain.cpp) gives
# it a private HOME and XDG folders, however it is run. SERIAL: tests with real-time peers
# (audio daemons) that must not share the machine with other tests.
function(quillora_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:quillora_test_main>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillora_test_tree GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUILLORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The tests' own code needs no full optimisation (the libraries under test keep theirs), and it
  # compiles in about half the time.
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(_serial FALSE)
  if(ARG_SERIAL)
    set(_serial TRUE)
  endif()
  # Only single values go through PROPERTIES: the discovery script flattens the list, so an empty or
  # several-item value would shift every property after it. Labels and environment are lists, so
  # they are set once the tests are known (this file is read after the discovered list).
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${_serial})
  string(JOIN ";" _env "QT_QPA_PLATFORM=offscreen" ${ARG_ENV})
  set(_properties "ENVIRONMENT [==[${_env}]==]")
  if(ARG_LABELS)
    string(JOIN ";" _labels ${ARG_LABELS})
    string(APPEND _properties " LABELS [==[${_labels}]==]")
  endif()
  set(_properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${_properties_file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ${_properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_properties_file})
endfunction()

# quillora_check_targets(): called once after every folder has joined. Gives every library and program
# the warnings, and fails the configure when a target reads headers straight from the source tree
# instead of through the include trees of the targets it links.
function(quillora_check_targets)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${here})
    list(APPEND dirs ${below})
  endwhile()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE quillora_warnings)
    endif()
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(includes ${target} ${property})
      foreach(include IN LISTS includes)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${include}" NORMALIZE in_source)
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${include}" NORMALIZE in_build)
        if(in_source AND NOT in_build)
          message(FATAL_ERROR "${target} includes ${include} from the source tree: link the target that owns "
                              "those headers instead (see quillora_expose).")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
