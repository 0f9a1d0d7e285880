# The engine's folders include one another only downwards (core at the
# bottom, the world on top), apart from the includes the check lists with
# their reasons.
add_test(NAME Layers.IncludesRunDownwards
         COMMAND ${CMAKE_COMMAND} -DENGINE_DIR=${CMAKE_SOURCE_DIR}/engine -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
set_tests_properties(Layers.IncludesRunDownwards PROPERTIES LABELS "layers")
# And their libraries link only downwards: no library uses a symbol that
# only a library above it defines, but for the uses the check lists.
set(link_layers "")
foreach(layer core platform resources gfx entity physics mesh render terrain audio world loaders startup)
  list(APPEND link_layers "${layer}=$<TARGET_FILE:engine_${layer}>")
endforeach()
add_test(NAME Layers.LibrariesLinkDownwards
         COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/CheckLinkLayers.sh ${link_layers})
set_tests_properties(Layers.LibrariesLinkDownwards PROPERTIES LABELS "layers")
