# The digitiser library: this folder's own sources (settings, attach and
# power, sample acquisition, the codec classes, pen notifications, display
# watch, secondary driver hand-off) over the AC97 link area.
file(GLOB TOUCH_DIGITISER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
touch_driver_library(touch_codec_digitiser ${TOUCH_DIGITISER_SOURCES})
target_link_libraries(touch_codec_digitiser PUBLIC touch_ac97)
