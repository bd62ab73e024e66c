# quorvel_workbench_inspect: the workbench's Inspect window (tree view, hex view, EEPROM map bar)
# over the inspect model of gui/core/; the workbench and the window's test host link it.
set(_inspect_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(quorvel_workbench_inspect STATIC
  ${_inspect_dir}/eeprom_map_bar.cpp
  ${_inspect_dir}/hex_view.cpp
  ${_inspect_dir}/inspect_window.cpp
)
target_include_directories(quorvel_workbench_inspect PUBLIC ${_inspect_dir})
target_link_libraries(quorvel_workbench_inspect PUBLIC quorvel_front comctl32 gdi32 user32)
# Unicode window functions throughout (the W forms); paths stay UTF-8 inside.
target_compile_definitions(quorvel_workbench_inspect PRIVATE UNICODE _UNICODE)
