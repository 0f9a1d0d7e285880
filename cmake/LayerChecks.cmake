# The engine's layers (cmake/Layers.cmake) include one another only
# downwards, apart from the includes the check lists with their reasons.
add_test(NAME Layers.IncludesRunDownwards
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
set_tests_properties(Layers.IncludesRunDownwards PROPERTIES LABELS "layers")
# And their libraries link only downwards: no library uses a symbol that
# only a library above it defines, but for the uses the check lists.
set(link_layers "")
foreach(layer ${ENGINE_LAYERS})
  list(APPEND link_layers "${layer}=$<TARGET_FILE:engine_${layer}>")
endforeach()
add_test(NAME Layers.LibrariesLinkDownwards
         COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/CheckLinkLayers.sh ${link_layers})
set_tests_properties(Layers.LibrariesLinkDownwards PROPERTIES LABELS "layers")
