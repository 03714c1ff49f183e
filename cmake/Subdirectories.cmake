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

# zq_add_test(NAME name SOURCES ... LIBS ... [UMASK_002]): one QTest executable,
# run by ctest under the offscreen platform from its own scratch directory, with a
# temporary folder (TMPDIR) of its own: nothing a test leaves there reaches the
# system's, and the start of the tool, which removes the scratch folders that
# killed runs left in its temporary folder, never sweeps where other test runs
# (of other checkouts too) keep theirs.
# With UMASK_002 the same program runs a second time under umask 002 (usual
# where every user has a group of their own), as the test name_umask002 with
# scratch and temporary folders of its own, never at the same time as the first.
function(zq_add_test)
    cmake_parse_arguments(T "UMASK_002" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
    zq_add_test_run(${T_NAME} ${T_NAME})
    if(T_UMASK_002)
        zq_add_test_run(${T_NAME}_umask002 sh -c "umask 002 && exec \"$0\""
                        $<TARGET_FILE:${T_NAME}>)
        set_tests_properties(${T_NAME} ${T_NAME}_umask002 PROPERTIES RESOURCE_LOCK ${T_NAME})
    endif()
endfunction()

# zq_add_test_run(test command...): one run of a test program.
function(zq_add_test_run test)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${test}.work)
    set(temp ${CMAKE_CURRENT_BINARY_DIR}/${test}.tmp)
    file(MAKE_DIRECTORY ${work} ${temp})
    # Not writable by the group even when configured under umask 002: the tool passes over a
    # temporary folder that others may write and that is not sticky, for /tmp.
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
        file(CHMOD ${temp} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
             GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
    add_test(NAME ${test} COMMAND ${ARGN} WORKING_DIRECTORY ${work})
    set_tests_properties(${test} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TMPDIR=${temp}"
        TIMEOUT 300)
endfunction()
