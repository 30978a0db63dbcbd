# What cmake --install puts beside the program, and the .deb that cpack -G DEB makes of it:
#   share/doc/formletter/           README, deployment and policy notes, copyright
#   share/doc/formletter/examples/  the web servers' snippets of docs/deployment.md, one a file
#   share/formletter/altcha/        the proof-of-work widget's scripts, where the build has them
#   /var/lib/formletter             the state folder, empty; the .deb gives it to www-data
#   lib/systemd/system/             the delivery command's service and timer, not enabled
# Included from the top CMakeLists.txt after the program's install rule.
include(GNUInstallDirs)

# The notes a reader needs once the program is installed: how to put it behind a web server.
install(FILES README.md docs/deployment.md docs/policy.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_PACKAGE_NAME formletter)
set(CPACK_PACKAGE_VENDOR formletter)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "form-to-mail gateway that a web server runs as a CGI program")
set(CPACK_PACKAGE_CONTACT "formletter maintainers <formletter@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")

# The fenced block after "<!-- snippet: NAME -->" in docs/deployment.md, written to FILE: what
# the package brings is the text the document explains, and the tests, which read the same
# blocks, keep both true.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/deployment.md")
file(READ "${PROJECT_SOURCE_DIR}/docs/deployment.md" FORMLETTER_DEPLOYMENT)
function(formletter_snippet name file)
    string(FIND "${FORMLETTER_DEPLOYMENT}" "<!-- snippet: ${name} -->\n```" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "docs/deployment.md has no snippet marked ${name}")
    endif()
    string(SUBSTRING "${FORMLETTER_DEPLOYMENT}" ${start} -1 block)
    string(FIND "${block}" "\n```" fence)            # the fence that opens the block
    math(EXPR fence "${fence} + 4")
    string(SUBSTRING "${block}" ${fence} -1 block)
    string(FIND "${block}" "\n" line_end)            # the rest of the fence's line: its language
    math(EXPR line_end "${line_end} + 1")
    string(SUBSTRING "${block}" ${line_end} -1 block)
    string(FIND "${block}" "\n```" end)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${block}" 0 ${end} block)
    file(WRITE "${file}" "${block}")
endfunction()

# Each web server's snippet as examples/NAME.conf, for the operator to copy.
set(FORMLETTER_EXAMPLES lighttpd apache nginx lighttpd-pow)
foreach(example IN LISTS FORMLETTER_EXAMPLES)
    formletter_snippet(${example} "${PROJECT_BINARY_DIR}/examples/${example}.conf")
    install(FILES "${PROJECT_BINARY_DIR}/examples/${example}.conf"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
endforeach()

# The delivery command's systemd service and timer, under lib/systemd/system (the .deb's
# /usr/lib/systemd/system, where a package's units go), and enabled by no one: the operator
# enables the timer once the spool is set (docs/deployment.md, "Delivering the spool").
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(NOT WIN32)
    foreach(unit formletter-deliver.service formletter-deliver.timer)
        formletter_snippet(${unit} "${PROJECT_BINARY_DIR}/systemd/${unit}")
        # The document's program is in Debian's CGI folder; the package's where this build
        # puts it, under the package's prefix.
        file(READ "${PROJECT_BINARY_DIR}/systemd/${unit}" text)
        string(REPLACE "/usr/lib/cgi-bin/formletter"
                       "${CPACK_PACKAGING_INSTALL_PREFIX}/${FORMLETTER_INSTALL_CGI_DIR}/formletter"
                       text "${text}")
        file(WRITE "${PROJECT_BINARY_DIR}/systemd/${unit}" "${text}")
        install(FILES "${PROJECT_BINARY_DIR}/systemd/${unit}" DESTINATION lib/systemd/system)
    endforeach()
endif()

# The altcha widget that the proof-of-work check pairs with comes from npm, which a build for a
# package may not reach: scripts/install-widget FOLDER fetches it before the build, and its
# scripts go into the package when FOLDER holds them.
set(FORMLETTER_WIDGET_DIR "${PROJECT_BINARY_DIR}/demo-widget" CACHE PATH
    "Where scripts/install-widget put the altcha widget that the package brings, if it did")
set(FORMLETTER_WIDGET "${FORMLETTER_WIDGET_DIR}/node_modules/altcha")
set(FORMLETTER_WIDGET_COPYRIGHT "")
if(EXISTS "${FORMLETTER_WIDGET}/dist/altcha.js" AND EXISTS "${FORMLETTER_WIDGET}/LICENSE.txt")
    file(READ "${FORMLETTER_WIDGET}/LICENSE.txt" widget_license)
    string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" widget_copyright "${widget_license}")
    set(widget_copyright "${CMAKE_MATCH_1}")
    if(NOT widget_license MATCHES "Permission is hereby granted, free of charge" OR
       NOT widget_copyright)
        message(FATAL_ERROR "${FORMLETTER_WIDGET}/LICENSE.txt is not the MIT licence that "
                            "the package's copyright file names for the widget")
    endif()
    # Named as the package installs them, under /usr.
    string(CONCAT FORMLETTER_WIDGET_COPYRIGHT
        "\nFiles: usr/${CMAKE_INSTALL_DATADIR}/formletter/altcha/*\n"
        "Copyright: ${widget_copyright}\nLicense: Expat\n")
    install(DIRECTORY "${FORMLETTER_WIDGET}/dist/"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/formletter/altcha" FILES_MATCHING PATTERN "*.js")
    message(STATUS "The package brings the altcha widget of ${FORMLETTER_WIDGET}")
else()
    message(STATUS "No altcha widget in ${FORMLETTER_WIDGET_DIR}: the package leaves it out "
                   "(scripts/install-widget ${FORMLETTER_WIDGET_DIR} fetches it)")
endif()

# The copyright file in Debian's machine-readable format, the licence's text taken from LICENSE:
# each line indented by one space, an empty one written " .".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright "${license}")
set(FORMLETTER_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" text_start)
string(SUBSTRING "${license}" ${text_start} -1 license_text)
string(STRIP "${license_text}" license_text)
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " FORMLETTER_LICENSE_TEXT " ${license_text}")
configure_file(packaging/debian/copyright.in "${PROJECT_BINARY_DIR}/copyright" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The state folder: /var/lib/formletter under the prefix /usr, as Debian's own packages keep
# theirs, and PREFIX/var/lib/formletter under any other, so that an install into a folder of
# one's own writes nothing outside it. The prefix is the one of the install (cpack's is /usr),
# not the one configured.
# (A Windows build keeps its state where the operator's settings say, and has none of this.)
set(FORMLETTER_STATE_DIR /var/lib/formletter)
set(FORMLETTER_WEB_USER www-data)
if(NOT WIN32)
    install(CODE "set(formletter_state_dir \"${FORMLETTER_STATE_DIR}\")")
    install(CODE [[
        if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
            set(formletter_state_dir "${CMAKE_INSTALL_PREFIX}${formletter_state_dir}")
        endif()
        message(STATUS "Installing: $ENV{DESTDIR}${formletter_state_dir}")
        file(MAKE_DIRECTORY "$ENV{DESTDIR}${formletter_state_dir}")
    ]])
endif()
configure_file(packaging/debian/postinst.in "${PROJECT_BINARY_DIR}/debian/postinst" @ONLY)
configure_file(packaging/debian/postrm.in "${PROJECT_BINARY_DIR}/debian/postrm" @ONLY)

# cpack -G DEB gives a package that installs the program where cmake --install does, under
# /usr: configure with -DFORMLETTER_INSTALL_CGI_DIR=lib/cgi-bin for Debian's CGI folder.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/postinst"
                                       "${PROJECT_BINARY_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
find_program(FORMLETTER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FORMLETTER_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    # Without dpkg-dev the dependencies are named by hand: the C and C++ run-time libraries.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# The program loads libidn2 only for an address whose domain is beyond ASCII, and libssl
# (libssl.so.3) only for a relay that uses TLS: the plain path needs neither, so they are
# recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libidn2-0")
if(FORMLETTER_TLS_BACKEND STREQUAL "openssl" AND NOT FORMLETTER_TLS_LINKED)
    # Debian names the package after the soname: libssl.so.3 is in libssl3.
    string(REGEX REPLACE "^libssl\\.so\\.(.*)$" "libssl\\1" FORMLETTER_LIBSSL_PACKAGE
                         "${FORMLETTER_LIBSSL_NAME}")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libidn2-0, ${FORMLETTER_LIBSSL_PACKAGE}")
endif()
include(CPack)
