# The installed layout and the Debian package (CPack's DEB generator; scripts/package drives it).
#
# Layout: the program and its audio library side by side in lib/koveline-player (the program
# looks for libbass.so beside itself, through the link), a link in bin, the desktop entry and the
# icon where desktops look for them, the software-centre metadata, the manual page, and the
# copyright and changelog files Debian expects. The audio library's own rule is in audiolib/
# (libbass.so, built from it and sound_output/).

# The software-centre metadata names the program by a reverse-DNS id built from the project's
# domain (koveline.example). The desktop entry keeps its plain name, koveline-player.desktop:
# the media-player interface advertises that name, and the metadata points at it as its
# launchable.
set(KOVELINE_APPSTREAM_ID "example.koveline.player")
# Software centres fetch screenshots from the web, so the metadata needs a public https address
# of docs/screenshot.png. By default the station publishes it on its own site.
set(KOVELINE_SCREENSHOT_URL "" CACHE STRING
    "https address of docs/screenshot.png (empty: the site URL followed by koveline-player/screenshot.png)")
set(KOVELINE_PACKAGE_MAINTAINER "Koveline <contact@koveline.example>" CACHE STRING
    "Maintainer field of the Debian package")
if(KOVELINE_SCREENSHOT_URL STREQUAL "")
    set(KOVELINE_SCREENSHOT_URL_EFFECTIVE "${KOVELINE_SITE_URL}koveline-player/screenshot.png")
else()
    set(KOVELINE_SCREENSHOT_URL_EFFECTIVE "${KOVELINE_SCREENSHOT_URL}")
endif()

install(TARGETS koveline-player RUNTIME DESTINATION ${KOVELINE_INSTALL_PRIVATE_DIR})
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ../${KOVELINE_INSTALL_PRIVATE_DIR}/koveline-player
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/koveline-player\"
         SYMBOLIC)")
install(FILES ${PROJECT_SOURCE_DIR}/assets/koveline-player.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/artwork.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME koveline-player.png)

# Releases come from assets/changelog, the package's history in Debian's format; its newest
# entry must be this version, so the package, its changelog and its metadata never disagree.
file(READ ${PROJECT_SOURCE_DIR}/assets/changelog changelogText)
string(REGEX MATCHALL "(^|\n)koveline-player \\([^)\n]+\\)" changelogHeaders "${changelogText}")
string(REGEX MATCHALL "\n -- [^\n]+" changelogTrailers "${changelogText}")
list(LENGTH changelogHeaders entryCount)
list(LENGTH changelogTrailers trailerCount)
if(entryCount EQUAL 0 OR NOT entryCount EQUAL trailerCount)
    message(FATAL_ERROR "assets/changelog: every entry needs a header line and a ' -- ' line")
endif()
set(monthAbbreviations Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(monthNames January February March April May June July August September October November
    December)
set(KOVELINE_APPSTREAM_RELEASES "")
math(EXPR lastEntry "${entryCount} - 1")
foreach(i RANGE ${lastEntry})
    list(GET changelogHeaders ${i} header)
    list(GET changelogTrailers ${i} trailer)
    string(REGEX MATCH "\\(([^)]+)\\)" _ "${header}")
    set(version "${CMAKE_MATCH_1}")
    if(NOT trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        message(FATAL_ERROR "assets/changelog: no date in '${trailer}'")
    endif()
    set(year "${CMAKE_MATCH_3}")
    list(FIND monthAbbreviations "${CMAKE_MATCH_2}" month)
    if(month LESS 0)
        message(FATAL_ERROR "assets/changelog: unknown month in '${trailer}'")
    endif()
    math(EXPR monthNumber "${month} + 1")
    string(LENGTH "${CMAKE_MATCH_1}" dayDigits)
    set(day "${CMAKE_MATCH_1}")
    if(dayDigits EQUAL 1)
        set(day "0${day}")
    endif()
    if(monthNumber LESS 10)
        set(monthNumber "0${monthNumber}")
    endif()
    if(i EQUAL 0)
        if(NOT version STREQUAL PROJECT_VERSION)
            message(FATAL_ERROR "assets/changelog: the newest entry is ${version}, the project "
                                "is ${PROJECT_VERSION}; add an entry for this version")
        endif()
        list(GET monthNames ${month} monthName)
        set(KOVELINE_RELEASE_MONTH "${monthName} ${year}")
    endif()
    string(APPEND KOVELINE_APPSTREAM_RELEASES
           "    <release version=\"${version}\" date=\"${year}-${monthNumber}-${day}\"/>\n")
endforeach()

# The screenshot's size, from its PNG header (width and height, big-endian, at byte 16).
file(READ ${PROJECT_SOURCE_DIR}/docs/screenshot.png pngSize OFFSET 16 LIMIT 8 HEX)
string(SUBSTRING "${pngSize}" 0 8 widthHex)
string(SUBSTRING "${pngSize}" 8 8 heightHex)
math(EXPR KOVELINE_SCREENSHOT_WIDTH "0x${widthHex}")
math(EXPR KOVELINE_SCREENSHOT_HEIGHT "0x${heightHex}")

# The addresses go into XML text: a query string's & must become &amp;.
foreach(name KOVELINE_SITE_URL KOVELINE_SCREENSHOT_URL_EFFECTIVE)
    string(REPLACE "&" "&amp;" escaped "${${name}}")
    string(REPLACE "<" "&lt;" escaped "${escaped}")
    string(REPLACE ">" "&gt;" ${name}_XML "${escaped}")
endforeach()

set(packagingDir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/assets/koveline-player.metainfo.xml.in
               ${packagingDir}/${KOVELINE_APPSTREAM_ID}.metainfo.xml @ONLY)
set(KOVELINE_INSTALLED_LIBRARY
    "${CMAKE_INSTALL_PREFIX}/${KOVELINE_INSTALL_PRIVATE_DIR}/libbass.so")
configure_file(${PROJECT_SOURCE_DIR}/assets/koveline-player.1.in
               ${packagingDir}/koveline-player.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/assets/changelog ${packagingDir}/changelog COPYONLY)

# Debian wants the manual page and the changelog compressed at the highest level, without the
# file's name and time inside (so that two builds give the same bytes).
find_program(KOVELINE_GZIP gzip REQUIRED)
set(compressedDocs "")
foreach(doc koveline-player.1 changelog)
    add_custom_command(OUTPUT ${packagingDir}/${doc}.gz
                       COMMAND ${KOVELINE_GZIP} -9nkf ${packagingDir}/${doc}
                       DEPENDS ${packagingDir}/${doc}
                       COMMENT "Compressing ${doc}"
                       VERBATIM)
    list(APPEND compressedDocs ${packagingDir}/${doc}.gz)
endforeach()
add_custom_target(koveline_packaging_docs ALL DEPENDS ${compressedDocs})

install(FILES ${packagingDir}/${KOVELINE_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packagingDir}/koveline-player.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/assets/copyright ${packagingDir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/koveline-player)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME koveline-player)
set(CPACK_PACKAGE_VENDOR Koveline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for the Koveline internet radio station")
# Debian wraps nothing itself: the lines are kept under 80 characters here.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A desktop player for one internet radio station. Press play and hear the\n"
       "station: the window shows the title and artist of the song, its cover, a\n"
       "LIVE/OFF badge and one of six animated visualizers, with a French menu bar.\n"
       "It plays through its own audio library (FFmpeg for the stream, PulseAudio\n"
       "or PipeWire for the sound).")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KOVELINE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KOVELINE_SITE_URL})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends is computed by dpkg-shlibdeps from every ELF file in the package: the program (GTK,
# curl, ...) and libbass.so (FFmpeg, libpulse). The program loads libbass.so at run time rather
# than linking it, so no private library folder needs to be searched.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sound goes through a PulseAudio server; either daemon provides one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
include(CPack)
