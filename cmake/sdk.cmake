# The SDK that `cmake --install` lays out for a host project:
#
#   bin/kvmk64.dll                 without debug sections or symbol table
#   bin/kvmk64.dll.debug           what was stripped, named by the DLL's debug link
#   include/kolvane/build.h
#   lib/libkvmk64.dll.a            import library for MinGW, written by the linker
#   lib/kvmk64.lib                 import library for MSVC, made from the module definition
#   lib/cmake/Kolvane/             the package Kolvane with the imported target Kolvane::kvmk64
#   share/doc/Kolvane/             the README, docs/ and the example host with its CMake project
#
# The DLL in the build folder keeps its symbols for the tests; the stripped copy and the MSVC
# import library are made beside it in sdk/ on every build, so that installing only copies files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

foreach(tool IN ITEMS CMAKE_OBJCOPY CMAKE_DLLTOOL)
    if(NOT ${tool})
        message(FATAL_ERROR "${tool} was not found: the SDK needs the toolchain's binutils")
    endif()
endforeach()

set(sdk ${PROJECT_BINARY_DIR}/sdk)
set(module_definition ${PROJECT_SOURCE_DIR}/src/api/kvmk64.def)

# objcopy records the debug file's base name and checksum in the link, so the file is made under
# the name it is installed with, and the stripped DLL in the same folder.
add_custom_command(
    OUTPUT ${sdk}/kvmk64.dll ${sdk}/kvmk64.dll.debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:kvmk64> kvmk64.dll.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=kvmk64.dll.debug
            $<TARGET_FILE:kvmk64> kvmk64.dll
    WORKING_DIRECTORY ${sdk}
    DEPENDS kvmk64
    COMMENT "Stripping kvmk64.dll"
    VERBATIM)

# The module definition names the DLL and pins the ordinals, so the import library needs nothing
# else; without underscores, as 64-bit names have none. dlltool names the library's own symbols
# after the output path, so that path is the bare file name.
add_custom_command(
    OUTPUT ${sdk}/kvmk64.lib
    COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 --deterministic-libraries
            --input-def ${module_definition} --dllname kvmk64.dll --output-lib kvmk64.lib
    WORKING_DIRECTORY ${sdk}
    DEPENDS ${module_definition}
    COMMENT "Making the import library kvmk64.lib"
    VERBATIM)

add_custom_target(kvmk64_sdk ALL DEPENDS ${sdk}/kvmk64.dll ${sdk}/kvmk64.dll.debug ${sdk}/kvmk64.lib)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/Kolvane)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kolvane-config.cmake.in
    ${sdk}/kolvane-config.cmake
    INSTALL_DESTINATION ${package_folder}
    PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
# The version file also refuses the package to a 32-bit consumer, since the DLL is 64-bit.
write_basic_package_version_file(${sdk}/kolvane-config-version.cmake
    COMPATIBILITY SameMajorVersion)

install(PROGRAMS ${sdk}/kvmk64.dll DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${sdk}/kvmk64.dll.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kolvane/build.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kolvane)
install(FILES $<TARGET_LINKER_FILE:kvmk64> ${sdk}/kvmk64.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${sdk}/kolvane-config.cmake ${sdk}/kolvane-config-version.cmake
    DESTINATION ${package_folder})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
    FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
