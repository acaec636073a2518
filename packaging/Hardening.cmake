# The distribution's hardening flags, as dpkg-buildflags hands them to a Debian package build,
# with bind-now as well (hardening=+all): stack protector, _FORTIFY_SOURCE, format checks,
# read-only relocations resolved at start-up. Applied to every target, so the packaged hidiap
# and the tests that run its code are built alike.
#
# What dpkg-buildflags adds besides hardening stays with the build type: optimisation and
# debug information (-O, -g) and the path mapping meant for reproducible package builds.
# _FORTIFY_SOURCE needs an optimised build, so a Debug build goes without it. Left out of
# sanitizer and fuzzer builds, whose run-time libraries take over the checked functions, and
# of builds on a machine without dpkg-buildflags.
option(HIDIAP_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)

if(HIDIAP_HARDENING AND NOT HIDIAP_SANITIZE AND NOT HIDIAP_BUILD_FUZZ)
    find_program(HIDIAP_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT HIDIAP_DPKG_BUILDFLAGS)
        message(STATUS "dpkg-buildflags not found: building without hardening flags")
    else()
        set(hidiap_maint_options "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
        set(HIDIAP_HARDENING_FLAGS "")
        foreach(var CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${hidiap_maint_options}"
                        ${HIDIAP_DPKG_BUILDFLAGS} --get ${var}
                OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "dpkg-buildflags --get ${var} failed")
            endif()
            separate_arguments(flags UNIX_COMMAND "${out}")
            foreach(flag IN LISTS flags)
                if(flag MATCHES "^-(O|g)" OR flag MATCHES "^-f(file|debug|macro)-prefix-map=")
                    continue()
                endif()
                list(APPEND HIDIAP_HARDENING_FLAGS ${flag})
                if(var STREQUAL LDFLAGS)
                    add_link_options(${flag})
                elseif(flag MATCHES "^-D_FORTIFY_SOURCE")
                    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>)
                else()
                    add_compile_options(${flag})
                endif()
            endforeach()
        endforeach()
        message(STATUS "Hardening flags: ${HIDIAP_HARDENING_FLAGS}")
    endif()
endif()
