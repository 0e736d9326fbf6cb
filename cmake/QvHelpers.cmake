# Helper functions shared by the subsystem folders.

# qv_add_gtest(NAME SOURCES src... [LIBS lib...] [DEPENDS target...])
# One test program, registered as one CTest test: Windows programs run under
# Wine, where every process start costs about a second.
function(qv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gtest)
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

# qv_check_exports(TARGET MACHINE machine EXPORTS symbol...)
# Registers a test that the built library exports exactly the given symbols.
# Windows: each symbol is Name@Ordinal, MACHINE i386 or x86-64, and only system DLLs
# may be imported. Linux: each symbol is a plain name.
function(qv_check_exports target)
  cmake_parse_arguments(ARG "" "MACHINE" "EXPORTS" ${ARGN})
  if(NOT QV_EXPORT_CHECKS)
    return()
  endif()
  find_program(QV_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  if(WIN32)
    set(kind --pe --objdump ${QV_OBJDUMP} --machine ${ARG_MACHINE})
  else()
    set(kind --elf)
  endif()
  add_test(NAME exports.${target}
           COMMAND ${QV_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_exports.py
                   ${kind} $<TARGET_FILE:${target}> ${ARG_EXPORTS})
  # The check runs on the build host, never through the emulator.
  set_tests_properties(exports.${target} PROPERTIES LABELS exports)
endfunction()

# qv_linux_version_script(TARGET symbol...)
# Exports exactly the given C symbols from a Linux shared library.
function(qv_linux_version_script target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN ARGN "; " symbols)
  file(WRITE ${script} "{\n  global: ${symbols};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
endfunction()

# qv_install_library(TARGET [HEADERS h...] [PKGCONFIG description])
# Linux: library, public headers and a pkg-config file. Windows: DLL and its
# import library.
function(qv_install_library target)
  cmake_parse_arguments(ARG "" "PKGCONFIG" "HEADERS" ${ARGN})
  install(TARGETS ${target}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(ARG_HEADERS)
    install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  if(ARG_PKGCONFIG AND NOT WIN32)
    get_target_property(out ${target} OUTPUT_NAME)
    if(NOT out)
      set(out ${target})
    endif()
    string(REGEX REPLACE "^lib" "" link_name ${out})
    set(pc ${CMAKE_CURRENT_BINARY_DIR}/${out}.pc)
    # The prefix is found relative to the .pc file, so --prefix at install
    # time is honoured.
    file(RELATIVE_PATH up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
    file(WRITE ${pc}
"prefix=\${pcfiledir}/${up}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${out}
Description: ${ARG_PKGCONFIG}
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -l${link_name}
Cflags: -I\${includedir}
")
    install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endfunction()
