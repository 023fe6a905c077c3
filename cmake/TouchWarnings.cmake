# Warnings for every target of the project; errors when TOUCH_WERROR is on (CI).
add_compile_options(-Wall -Wextra)
if(TOUCH_WERROR)
  add_compile_options(-Werror)
endif()
