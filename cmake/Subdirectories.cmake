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
# run by ctest under the offscreen platform from its own scratch directory.
# With UMASK_002 the same program runs a second time under umask 002 (usual
# where every user has a group of their own), as the test name_umask002 with a
# scratch directory of its own, never at the same time as the first run.
function(zq_add_test)
    cmake_parse_arguments(T "UMASK_002" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.work)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${work})
    set(runs ${T_NAME})
    if(T_UMASK_002)
        set(work ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_umask002.work)
        file(MAKE_DIRECTORY ${work})
        add_test(NAME ${T_NAME}_umask002
                 COMMAND sh -c "umask 002 && exec \"$0\"" $<TARGET_FILE:${T_NAME}>
                 WORKING_DIRECTORY ${work})
        list(APPEND runs ${T_NAME}_umask002)
        set_tests_properties(${runs} PROPERTIES RESOURCE_LOCK ${T_NAME})
    endif()
    set_tests_properties(${runs} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT 300)
endfunction()
