# Adds every direct subfolder of the current source folder that has its own
# CMakeLists.txt, in name order. Used by the folders that collect independent
# pieces (virtual chips, tests, benchmarks), so that adding one needs no edit
# of a shared list.
function(add_child_subdirectories)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# zq_add_test(NAME name SOURCES ... LIBS ...): one QTest executable, run by
# ctest under the offscreen platform from its own scratch directory, with a
# temporary folder (TMPDIR) of its own: nothing a test leaves there reaches the
# system's, and the start of the tool, which removes the scratch folders that
# killed runs left in its temporary folder, never sweeps where other test runs
# (of other checkouts too) keep theirs.
function(zq_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.work)
    file(MAKE_DIRECTORY ${work})
    set(temp ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.tmp)
    file(MAKE_DIRECTORY ${temp})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${work})
    set_tests_properties(${T_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TMPDIR=${temp}"
        TIMEOUT 300)
endfunction()
