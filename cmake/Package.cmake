# What the Linux package installs, and the package itself (scripts/package.sh
# runs cpack). Installed tools find the module and the looks relative to their
# own bin folder (tools/common/Locations.cpp), so these folders are fixed.
install(TARGETS QorVantorel QorPersonKey LIBRARY DESTINATION lib/ffgl)
install(TARGETS qorfx-render qorfx-studio qorfx-validate qorfx-inspect RUNTIME DESTINATION bin)
install(DIRECTORY looks/ DESTINATION share/qor-vantorel/looks FILES_MATCHING PATTERN "*.json")
install(FILES effects/vantorel/hints.json DESTINATION share/qor-vantorel)
install(FILES ${QORFX_PERSON_MODEL} DESTINATION share/qor-vantorel/models)
# The body matte's models; the detector is the pose package's packed assets,
# installed under the name of what it is (nn/BodyMatte.cpp looks for both).
install(FILES ${QORFX_POSE_MODELS}/pose_landmark_lite.tflite ${QORFX_POSE_MODELS}/pose_landmark_full.tflite
              ${QORFX_POSE_MODELS}/pose_landmark_heavy.tflite DESTINATION share/qor-vantorel/models/pose)
install(FILES ${QORFX_POSE_MODELS}/pose_solution_packed_assets.data DESTINATION share/qor-vantorel/models/pose
        RENAME pose_detection.tflite)
install(FILES ${QORFX_MAN_PAGES} DESTINATION share/man/man1)
# Written by scripts/package.sh before cpack runs (the guide, the notices, the
# copyright file and the changelog, those over 4 kB compressed): a package
# without them is refused.
install(DIRECTORY ${CMAKE_BINARY_DIR}/package/doc/ DESTINATION share/doc/qor-vantorel)
# cpack installs what package.sh built, not every target (the tests among them).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qor-vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Qor")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qor Vantorel: an FFGL 2.x video effect and person key, with their tools")
set(CPACK_PACKAGE_DESCRIPTION "The FFGL plugin modules for live-video hosts (in /usr/lib/ffgl): the
effect, and Qor Person Key, which keys the people out of footage without
alpha; the looks, and the tools that drive the effect headless: qorfx-render
(clips), qorfx-studio (the look live in a browser), qorfx-validate and
qorfx-inspect.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Qor Vantorel developers")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Video in and out of the renderer and the studio; a GL driver for the tools
# on a machine without a GPU's own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, libgl1-mesa-dri, libegl-mesa0")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
