# Every third-party dependency is found here once, so each layer links imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
find_package(ZLIB 1.2 REQUIRED)  # lvctl snapshot writes PNG

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp>=1.9)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml>=2.6)
pkg_check_modules(LIBAVCODEC REQUIRED IMPORTED_TARGET libavcodec>=59)
pkg_check_modules(LIBAVUTIL REQUIRED IMPORTED_TARGET libavutil>=57)
pkg_check_modules(LIBAVFORMAT REQUIRED IMPORTED_TARGET libavformat>=59)  # the muxer
# lvbridge serves RTSP through the GStreamer RTSP server library.
pkg_check_modules(GST_RTSP_SERVER REQUIRED IMPORTED_TARGET gstreamer-rtsp-server-1.0>=1.18)
pkg_check_modules(GST_APP REQUIRED IMPORTED_TARGET gstreamer-app-1.0>=1.18)
pkg_check_modules(GST_RTSP REQUIRED IMPORTED_TARGET gstreamer-rtsp-1.0>=1.18)
# lvbridge's HTTP side (web page, WebRTC offers, ONVIF) and its WebRTC out.
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0>=3.2)
pkg_check_modules(GST_WEBRTC REQUIRED IMPORTED_TARGET gstreamer-webrtc-1.0>=1.20 gstreamer-sdp-1.0>=1.20)
# lvbridge's ONVIF services read and write SOAP through libxml2.
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0>=2.9)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0>=2.66)

# xvidcore ships no pkg-config file.
find_path(XVID_INCLUDE_DIR xvid.h REQUIRED)
find_library(XVID_LIBRARY xvidcore REQUIRED)
add_library(Xvid::xvidcore UNKNOWN IMPORTED)
set_target_properties(Xvid::xvidcore PROPERTIES
  IMPORTED_LOCATION ${XVID_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${XVID_INCLUDE_DIR})

if(LV_BUILD_TESTS OR LV_BUILD_BENCH)
  pkg_check_modules(LIBSWSCALE REQUIRED IMPORTED_TARGET libswscale>=6)
endif()
if(LV_BUILD_TESTS)
  find_package(GTest 1.12 REQUIRED)
  find_program(FFMPEG_EXECUTABLE ffmpeg)
  find_program(FFPROBE_EXECUTABLE ffprobe)
endif()
if(LV_BUILD_BENCH)
  find_package(benchmark 1.7 REQUIRED)
endif()
if(LV_BUILD_APP)
  find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets Network Multimedia)
  if(LV_BUILD_TESTS)
    find_package(Qt6 6.2 REQUIRED COMPONENTS Test)
  endif()
endif()
