# The Windows programs as a player gets them: the installation folder
# <build>/dist with its zip. (Each program's own CMakeLists.txt makes it a
# window program with its resources, or gives it its wide entry point.)
#
#   dist/launcher.exe, updater.exe, veltractl.exe
#   dist/game/game.exe            (the stand-in game)
#   dist/Doc/notice.html          (the notice shown when the service cannot be reached)
#   dist/Doc/cacert.pem           (the certificate authorities the programs trust)
#   dist/Doc/update-keys.pub      (the keys whose signatures the updater accepts)
#   dist/ja/wxstd-3.2.mo          (the toolkit's Japanese texts: stock buttons, generic dialogs)
#   veltra-windows.zip            (the same folder, zipped)

# The certificate authorities of a player's installation: the public ones
# (Debian's ca-certificates bundle, Mozilla's list). Tests and the demo put
# their own test CA there instead.
set(VELTRA_DIST_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "Certificate bundle shipped as Doc/cacert.pem")

# The update keys of a player's installation: a maker's release build names
# its public key file; otherwise a key made once for this build folder with
# minisign (no password), whose secret half <build>/update-key/update-key.key
# signs the patches of the tests and the player's view.
set(VELTRA_UPDATE_KEYS "" CACHE FILEPATH "Public key file shipped as Doc/update-keys.pub (empty: a key of this build)")
if(VELTRA_UPDATE_KEYS)
  set(update_keys ${VELTRA_UPDATE_KEYS})
else()
  set(update_keys ${CMAKE_BINARY_DIR}/update-key/update-key.pub)
  add_custom_command(OUTPUT ${update_keys}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/update-key
    COMMAND minisign -G -W -f -p ${update_keys} -s ${CMAKE_BINARY_DIR}/update-key/update-key.key
    COMMENT "update signing key of this build"
    VERBATIM)
endif()

# The toolkit's Japanese catalogue: Debian's (wx3.2-i18n), of the same
# toolkit release as the Windows libraries.
set(VELTRA_DIST_TOOLKIT_CATALOGUE /usr/share/locale/ja/LC_MESSAGES/wxstd-3.2.mo CACHE FILEPATH
    "The toolkit's Japanese catalogue shipped as ja/wxstd-3.2.mo")

set(dist ${CMAKE_BINARY_DIR}/dist)
set(zip ${CMAKE_BINARY_DIR}/veltra-windows.zip)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}/Doc ${dist}/game ${dist}/ja
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:launcher> $<TARGET_FILE:updater> $<TARGET_FILE:veltractl> ${dist}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:veltra_game> ${dist}/game/game.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/notice.html ${dist}/Doc/notice.html
  COMMAND ${CMAKE_COMMAND} -E copy ${VELTRA_DIST_CA_BUNDLE} ${dist}/Doc/cacert.pem
  COMMAND ${CMAKE_COMMAND} -E copy ${update_keys} ${dist}/Doc/update-keys.pub
  COMMAND ${CMAKE_COMMAND} -E copy ${VELTRA_DIST_TOOLKIT_CATALOGUE} ${dist}/ja/wxstd-3.2.mo
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${dist} ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip
          launcher.exe updater.exe veltractl.exe game Doc ja
  DEPENDS launcher updater veltractl veltra_game ${CMAKE_SOURCE_DIR}/resources/notice.html ${update_keys}
          ${VELTRA_DIST_TOOLKIT_CATALOGUE}
  COMMENT "Windows installation folder ${dist} and ${zip}"
  VERBATIM)
add_custom_target(windows_dist ALL DEPENDS ${zip})
