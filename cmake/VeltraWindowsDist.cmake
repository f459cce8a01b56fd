# The Windows programs as a player gets them: the installation folder
# <build>/dist with its zip. (Each program's own CMakeLists.txt makes it a
# window program with its resources, or gives it its wide entry point.)
#
#   dist/launcher.exe, updater.exe, veltractl.exe
#   dist/game/game.exe            (the stand-in game)
#   dist/Doc/notice.html          (the notice shown when the service cannot be reached)
#   dist/Doc/cacert.pem           (the certificate authorities the programs trust)
#   veltra-windows.zip            (the same folder, zipped)

# The certificate authorities of a player's installation: the public ones
# (Debian's ca-certificates bundle, Mozilla's list). Tests and the demo put
# their own test CA there instead.
set(VELTRA_DIST_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "Certificate bundle shipped as Doc/cacert.pem")

set(dist ${CMAKE_BINARY_DIR}/dist)
set(zip ${CMAKE_BINARY_DIR}/veltra-windows.zip)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}/Doc ${dist}/game
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:launcher> $<TARGET_FILE:updater> $<TARGET_FILE:veltractl> ${dist}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:veltra_game> ${dist}/game/game.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/notice.html ${dist}/Doc/notice.html
  COMMAND ${CMAKE_COMMAND} -E copy ${VELTRA_DIST_CA_BUNDLE} ${dist}/Doc/cacert.pem
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${dist} ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip
          launcher.exe updater.exe veltractl.exe game Doc
  DEPENDS launcher updater veltractl veltra_game ${CMAKE_SOURCE_DIR}/resources/notice.html
  COMMENT "Windows installation folder ${dist} and ${zip}"
  VERBATIM)
add_custom_target(windows_dist ALL DEPENDS ${zip})
