# The engine's layers, bottom to top: the one place their order is written.
# Each layer includes and links only the layers before it (the layer checks,
# cmake/LayerChecks.cmake, hold it to that); the build and the tests read the
# order from here. A layer's sources lie in engine/<layer>, but platform's,
# the small layer over SDL2, which lies in platform/ at the top of the tree.
set(ENGINE_LAYERS core platform resources gfx entity physics mesh render terrain audio world loaders startup)

# The folder of a layer's sources, under the source tree's top.
function(engine_layer_folder layer out)
  if(layer STREQUAL "platform")
    set(${out} platform PARENT_SCOPE)
  else()
    set(${out} engine/${layer} PARENT_SCOPE)
  endif()
endfunction()
