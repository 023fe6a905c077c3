# The digitiser library: this folder's own sources (settings, attach and
# power, sample acquisition, the codec classes, pen notifications, display
# watch, secondary driver hand-off) over the AC97 link area. TOUCH.dll takes
# it (core/CMakeLists.txt); touch_codec_digitiser is its earlier name.
file(GLOB TOUCH_DIGITISER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
touch_driver_library(touch_digitiser ${TOUCH_DIGITISER_SOURCES})
target_link_libraries(touch_digitiser PUBLIC touch_ac97)
add_library(touch_codec_digitiser ALIAS touch_digitiser)
