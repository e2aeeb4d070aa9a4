# scripts/package: a Debian package through CPack. Its dependencies come from the shared
# libraries the binaries really link (dpkg-shlibdeps), not from a list kept by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tandry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tandry developers")
set(CPACK_PACKAGE_CONTACT "The Tandry developers <tandry@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder in the system tray")
set(CPACK_PACKAGE_DESCRIPTION "Tandry records a display, one window or a dragged area into an MP4 file
(H.264 or HEVC video, and one AAC track mixing the system audio and the
microphone), with a countdown, a heads-up display to pause, stop or discard,
a global hot key, a floating round camera bubble and a notice that presents
the saved file. tandry-record makes a recording from a shell.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked, so dpkg-shlibdeps cannot see them: the camera
# bubble's picture comes through GStreamer's plugins; sound through a PulseAudio server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, pulseaudio | pipewire-pulse")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
